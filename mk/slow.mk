# The 64 MiB small-stack pairs, the 2 GiB diffs (tests named *Slow*) and the sweep
# of every single-precision float: too slow or too large for the sanitizer build of
# `make test`, so they run here in a release build of the C++ tests.
SLOW_DIR := $(RELEASE_DIR)

.PHONY: slow-tests

slow-tests: apt $(VENV)/.deps-stamp
	$(call cmake-build,$(SLOW_DIR),-DCMAKE_BUILD_TYPE=Release -DQM_BUILD_TESTS=ON)
	QM_SLOW_TESTS=1 $(SLOW_DIR)/core_tests --gtest_filter='SmallStack.*:CborFloatSweep.*:*Slow.*'

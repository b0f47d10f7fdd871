# The tests of the diff's worker threads in a ThreadSanitizer build: a data race or
# a lock-order problem fails `make test`. They are the suites named Parallel*
# (parameterized ones carry their instantiation's name before it), and
# mk/check_thread_suites.py fails on any test that runs workers under another name.
TSAN_DIR := build/cpp-tsan
TSAN_FILTER := Parallel*:*/Parallel*

.PHONY: tsan-test

tsan-test: apt $(VENV)/.deps-stamp
	$(PYTHON312) mk/check_thread_suites.py .
	$(call cmake-build,$(TSAN_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE_THREADS=ON \
	  -DQM_BUILD_TESTS=ON)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_DIR)/core_tests \
	  --gtest_filter='$(TSAN_FILTER)' --gtest_brief=1

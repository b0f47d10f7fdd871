# The tests of the diff's worker threads (every test with Parallel or OnThreads in
# its name) in a ThreadSanitizer build: a data race or a lock-order problem fails
# `make test`.
TSAN_DIR := build/cpp-tsan
TSAN_FILTER := *Parallel*:*OnThreads*

.PHONY: tsan-test

tsan-test: apt $(VENV)/.deps-stamp
	@$(CMAKE) -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE_THREADS=ON \
	  -DQM_BUILD_TESTS=ON -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(CMAKE) --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(TSAN_DIR)/core_tests \
	  --gtest_filter='$(TSAN_FILTER)' --gtest_brief=1

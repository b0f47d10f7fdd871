# Bounded fuzzing with libFuzzer. `make fuzz` builds every fuzz/fuzz_*.cpp with clang
# (engine instrumented for coverage, ASan and UBSan) and runs each target for
# FUZZ_SECONDS; `make -j3 fuzz` runs them side by side. New inputs collect in
# build/fuzz/corpus/<target>, crashes in build/fuzz/artifacts. `make fuzz-seeds` only
# replays the committed seed corpora (a few seconds). The targets' own standard error
# (the reader's diagnostic lines) is closed; libFuzzer and the sanitizers keep
# reporting on theirs, and a failed check shows as an abort with its stack.
# fuzz/fuzz_*.py are Python targets that reach the module's entries as callers do.
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
FUZZ_APT_PACKAGES := clang libclang-rt-14-dev
FUZZ_FLAGS ?= -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=2

# The module's entries as Python calls them (fuzz/fuzz_*.py, under atheris): the
# extension built by clang with coverage instrumentation and the sanitizers, imported
# from its build directory by the venv's interpreter with atheris' libFuzzer and ASan
# runtime preloaded. Python's traceback of a failed check goes to standard error.
FUZZ_MODULE_DIR := build/fuzz-module
FUZZ_MODULE_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.py)))
# Inputs up to 8 KiB while fuzzing: the seeds of deep keys and nested counts are read
# whole as seeds, and their first 8 KiB keep the same shapes for the mutations.
FUZZ_MODULE_FLAGS ?= -timeout=20 -rss_limit_mb=4096 -max_len=8192 -print_final_stats=1
FUZZ_MODULE_ENV = LD_PRELOAD=$$($(VPY) -c "import atheris; print(atheris.path())")/asan_with_fuzzer.so \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=$(UBSAN_RUN_OPTIONS) \
  PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(FUZZ_MODULE_DIR))

# fuzz-run-<target> stays off .PHONY: make skips pattern rules for phony targets.
.PHONY: fuzz fuzz-build fuzz-apt fuzz-seeds fuzz-module-build

fuzz: $(addprefix fuzz-run-,$(FUZZ_TARGETS)) $(addprefix fuzz-module-run-,$(FUZZ_MODULE_TARGETS))

fuzz-apt:
	$(call apt-install,$(FUZZ_APT_PACKAGES))

fuzz-build: fuzz-apt $(VENV)/.deps-stamp
	$(call cmake-build,$(FUZZ_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DQM_BUILD_FUZZ=ON)

fuzz-run-%: fuzz-build
	@mkdir -p $(FUZZ_DIR)/corpus/$* $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/$* $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=$(abspath $(FUZZ_DIR)/artifacts)/$*- $(FUZZ_DIR)/corpus/$* fuzz/corpus/$*

fuzz-seeds: fuzz-build fuzz-module-build
	@for t in $(FUZZ_TARGETS); do \
	  $(FUZZ_DIR)/$$t -runs=0 fuzz/corpus/$$t || exit 1; \
	done
	@for t in $(FUZZ_MODULE_TARGETS); do \
	  $(FUZZ_MODULE_ENV) $(abspath $(VPY)) fuzz/$$t.py -runs=0 fuzz/corpus/$$t || exit 1; \
	done

fuzz-module-build: fuzz-apt $(VENV)/.deps-stamp
	$(call pip-install-extra,fuzz)
	@$(CMAKE) -S . -B $(FUZZ_MODULE_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQM_BUILD_FUZZ=ON \
	  -DQM_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(abspath $(VPY)) \
	  -Dpybind11_DIR=$$($(VPY) -m pybind11 --cmakedir) >/dev/null
	$(CMAKE) --build $(FUZZ_MODULE_DIR) -j $(JOBS) --target quillmere_core

fuzz-module-run-%: fuzz-module-build
	@mkdir -p $(FUZZ_DIR)/corpus/$* $(FUZZ_DIR)/artifacts
	$(FUZZ_MODULE_ENV) $(abspath $(VPY)) fuzz/$*.py $(FUZZ_MODULE_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=$(abspath $(FUZZ_DIR)/artifacts)/$*- $(FUZZ_DIR)/corpus/$* fuzz/corpus/$*

# Bounded fuzzing with libFuzzer. `make fuzz` builds every fuzz/fuzz_*.cpp with clang
# (engine instrumented for coverage, ASan and UBSan) and runs each target for
# FUZZ_SECONDS; `make -j3 fuzz` runs them side by side. New inputs collect in
# build/fuzz/corpus/<target>, crashes in build/fuzz/artifacts. `make fuzz-seeds` only
# replays the committed seed corpora (a few seconds). The targets' own standard error
# (the reader's diagnostic lines) is closed; libFuzzer and the sanitizers keep
# reporting on theirs, and a failed check shows as an abort with its stack.
FUZZ_SECONDS ?= 60
FUZZ_DIR := build/fuzz
FUZZ_TARGETS := $(basename $(notdir $(wildcard fuzz/fuzz_*.cpp)))
FUZZ_APT_PACKAGES := clang libclang-rt-14-dev
FUZZ_FLAGS ?= -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 -close_fd_mask=2

# fuzz-run-<target> stays off .PHONY: make skips pattern rules for phony targets.
.PHONY: fuzz fuzz-build fuzz-apt fuzz-seeds

fuzz: $(addprefix fuzz-run-,$(FUZZ_TARGETS))

fuzz-apt:
	$(call apt-install,$(FUZZ_APT_PACKAGES))

fuzz-build: fuzz-apt $(VENV)/.deps-stamp
	$(call cmake-build,$(FUZZ_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DQM_BUILD_FUZZ=ON)

fuzz-run-%: fuzz-build
	@mkdir -p $(FUZZ_DIR)/corpus/$* $(FUZZ_DIR)/artifacts
	$(FUZZ_DIR)/$* $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -artifact_prefix=$(abspath $(FUZZ_DIR)/artifacts)/$*- $(FUZZ_DIR)/corpus/$* fuzz/corpus/$*

fuzz-seeds: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  $(FUZZ_DIR)/$$t -runs=0 fuzz/corpus/$$t || exit 1; \
	done

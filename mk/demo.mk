# The README's main job and the peer benchmark.
#   make demo         set up (as `make test` does), then run quillmere-core on samples/
#   make samples      write samples/ again (the same bytes) with the installed tool's generator
#   make bench        the full comparison with msgpack, cbor2, marshal, bsdiff4, xdelta3, zstd and difflib
#   make bench-quick  the same with fewer repetitions and no 16 MiB dataset
#   make bench-cpp    the C++ programs in bench/ on the same datasets, written as files
#   make bench-bit-parallel  whole diffs on one core with the bit-parallel region engine
#                     off and on (docs/bit-parallel-middle-snake.md)
# Results of the benchmark go to bench/results (results.md and one PNG per family).
QMC := $(VENV)/bin/quillmere-core
DEMO_DIR := build/demo
BENCH_APT_PACKAGES := xdelta3 zstd time
BENCH_OUT ?= bench/results

.PHONY: demo samples bench bench-quick bench-apt bench-cpp bench-bit-parallel

demo: apt $(VENV)/.module-stamp
	@mkdir -p $(DEMO_DIR)
	@rm -f $(DEMO_DIR)/*
	@echo
	@echo "== Two releases of a handbook: $$(wc -c < samples/handbook-v1.md) and $$(wc -c < samples/handbook-v2.md) bytes"
	$(QMC) diff samples/handbook-v1.md samples/handbook-v2.md -o $(DEMO_DIR)/handbook.delta
	$(QMC) patch samples/handbook-v1.md $(DEMO_DIR)/handbook.delta -o $(DEMO_DIR)/handbook-v2.md
	cmp samples/handbook-v2.md $(DEMO_DIR)/handbook-v2.md
	@echo "verified: the patched file equals handbook-v2.md"
	$(QMC) info $(DEMO_DIR)/handbook.delta --old samples/handbook-v1.md
	@echo
	@echo "== The exact differ: the minimal edit script, slower (--plain: without the check)"
	$(QMC) diff --exact --plain samples/handbook-v1.md samples/handbook-v2.md -o $(DEMO_DIR)/handbook-exact.delta
	$(QMC) patch samples/handbook-v1.md $(DEMO_DIR)/handbook-exact.delta | cmp - samples/handbook-v2.md
	@echo "verified: a plain delta applies too"
	@echo
	@echo "== A wrong old file is refused, and nothing is written"
	$(QMC) patch samples/handbook-v2.md $(DEMO_DIR)/handbook.delta -o $(DEMO_DIR)/wrong.out; test $$? -eq 1
	test ! -e $(DEMO_DIR)/wrong.out
	@echo "verified: exit status 1 and no $(DEMO_DIR)/wrong.out"
	@echo
	@echo "== The way back, through a pipe"
	$(QMC) diff samples/handbook-v2.md samples/handbook-v1.md | $(QMC) patch samples/handbook-v2.md - | cmp - samples/handbook-v1.md
	@echo "verified: the patched stream equals handbook-v1.md"
	@echo
	@echo "== An unchanged file gives a delta of one copy of the old file, behind the check"
	$(QMC) diff samples/handbook-v1.md samples/handbook-v1.md -o $(DEMO_DIR)/same.delta
	$(QMC) patch samples/handbook-v1.md $(DEMO_DIR)/same.delta | cmp - samples/handbook-v1.md
	@echo "verified: patching with it gives the old file back"
	@echo
	@echo "== A malformed delta (an offset without its length) is refused, and nothing is written"
	@printf '\x00\x05\x00' > $(DEMO_DIR)/bad.delta
	$(QMC) patch samples/handbook-v1.md $(DEMO_DIR)/bad.delta -o $(DEMO_DIR)/bad.out; test $$? -eq 1
	test ! -e $(DEMO_DIR)/bad.out
	@echo "verified: exit status 1 and no $(DEMO_DIR)/bad.out"
	@echo
	@echo "== A JSON document as CBOR: $$(wc -c < samples/inventory.json) bytes of JSON"
	$(QMC) dump samples/inventory.json -o $(DEMO_DIR)/inventory.cbor
	$(QMC) dump samples/inventory.json --definite -o $(DEMO_DIR)/inventory-definite.cbor
	$(VPY) -c "import cbor2, json, sys; d = json.load(open('samples/inventory.json')); \
	  sys.exit(any(cbor2.load(open(f, 'rb')) != d for f in sys.argv[1:]))" \
	  $(DEMO_DIR)/inventory.cbor $(DEMO_DIR)/inventory-definite.cbor
	@echo "verified: cbor2 decodes both encodings back to the same document"
	echo '{"a": [1, 2.5, null, true], "b": "text"}' | $(QMC) dump --hex
	echo '{"a": [1, 2.5, null, true], "b": "text"}' | $(QMC) dump --hex --definite
	@echo
	@echo "demo done: outputs in $(DEMO_DIR)/; see '$(QMC) --help' for more"

samples: $(VENV)/.module-stamp
	$(VPY) samples/make_samples.py

bench-apt:
	$(call apt-install,$(BENCH_APT_PACKAGES))

$(VENV)/.bench-stamp: pyproject.toml $(VENV)/.deps-stamp
	$(call pip-install-extra,bench)
	touch $@

bench: apt bench-apt $(VENV)/.module-stamp $(VENV)/.bench-stamp
	$(QMC) bench --out $(BENCH_OUT) $(BENCH_ARGS)

bench-quick: BENCH_ARGS += --quick
bench-quick: bench

BENCH_CPP_DIR := build/bench-cpp
BENCH_DATA_DIR := build/bench-data

bench-cpp: apt $(VENV)/.module-stamp
	$(call cmake-build,$(BENCH_CPP_DIR),-DCMAKE_BUILD_TYPE=Release -DQM_BUILD_BENCH=ON)
	$(QMC) bench --write-datasets $(BENCH_DATA_DIR) $(BENCH_ARGS)
	$(BENCH_CPP_DIR)/bench_delta $(BENCH_DATA_DIR)
	$(BENCH_CPP_DIR)/bench_effort $(BENCH_DATA_DIR)
	$(BENCH_CPP_DIR)/bench_patch

# One core each, so that the two figures of a ratio share the conditions.
BIT_PARALLEL_CPU ?= 1
bench-bit-parallel: apt $(VENV)/.deps-stamp
	$(call cmake-build,$(BENCH_CPP_DIR),-DCMAKE_BUILD_TYPE=Release -DQM_BUILD_BENCH=ON)
	taskset -c $(BIT_PARALLEL_CPU) $(BENCH_CPP_DIR)/bench_bit_parallel 9 unrelated-64k text small
	taskset -c $(BIT_PARALLEL_CPU) $(BENCH_CPP_DIR)/bench_bit_parallel 3 unrelated-4m

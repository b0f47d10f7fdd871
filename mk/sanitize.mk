# The Python tests once more, against an ASan+UBSan build of the extension with the
# sanitizer runtimes preloaded into the interpreter. Leak detection stays on; the
# suppressions only cover the interpreter's own allocations at start-up and exit,
# so a block that the module's code allocates and loses is still reported.
SANITIZE_PY_DIR := build/py-asan
SANITIZE_SUPP := $(abspath mk/lsan_python.supp)
SANITIZE_PRELOAD = $(shell gcc -print-file-name=libasan.so) $(shell gcc -print-file-name=libubsan.so)
SANITIZE_ENV = LD_PRELOAD="$(SANITIZE_PRELOAD)" \
  ASAN_OPTIONS=$(ASAN_RUN_OPTIONS):detect_stack_use_after_return=0 \
  LSAN_OPTIONS=suppressions=$(SANITIZE_SUPP):print_suppressions=0 \
  UBSAN_OPTIONS=$(UBSAN_RUN_OPTIONS):halt_on_error=1 \
  PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(SANITIZE_PY_DIR))
SANITIZE_PYTEST_ARGS ?=

.PHONY: sanitize-python sanitize-python-build

sanitize-python-build: apt $(VENV)/.deps-stamp
	$(call cmake-build,$(SANITIZE_PY_DIR),-DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DQM_SANITIZE=ON -DQM_BUILD_PYTHON=ON -DPython_EXECUTABLE=$(abspath $(VPY)) \
	  -Dpybind11_DIR=$$($(VPY) -m pybind11 --cmakedir))

# A canary first: a block lost by native code (malloc through ctypes, and a bytes
# object whose reference is dropped) must be reported, or the run proves nothing.
SANITIZE_CANARY := import ctypes; ctypes.CDLL(None).malloc(12345); \
  f = ctypes.pythonapi.PyBytes_FromStringAndSize; f.restype = ctypes.c_void_p; f(None, 23456)

sanitize-python: sanitize-python-build
	@$(SANITIZE_ENV) $(abspath $(VPY)) -c "$(SANITIZE_CANARY)" 2>&1 | grep -q "Direct leak of 12345 byte" \
	  || { echo "sanitize-python: leak detection does not report a lost block"; exit 1; }
	$(SANITIZE_ENV) $(abspath $(VPY)) -m pytest -q -p no:cacheprovider $(SANITIZE_PYTEST_ARGS)

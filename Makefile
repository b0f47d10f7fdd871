# Set-up and test entry points. `make test` installs what is missing, builds,
# and runs every test; a second run with nothing changed only reruns the tests.
SHELL := /bin/bash
.DEFAULT_GOAL := test

PYENV_ROOT ?= $(shell pyenv root 2>/dev/null || echo $$HOME/.pyenv)
PYTHON312 ?= $(firstword $(wildcard $(PYENV_ROOT)/versions/3.12.*/bin/python3.12) $(shell command -v python3.12))
VENV := .venv
VPY := $(VENV)/bin/python
VPIP := $(VPY) -m pip --disable-pip-version-check -q
CMAKE := $(VENV)/bin/cmake
JOBS ?= $(shell nproc)
SUDO := $(if $(filter 0,$(shell id -u)),,sudo)
APT_PACKAGES := g++ make libgtest-dev

# The folders of the C++ sources are listed once, in cmake/source_folders.txt.
SOURCE_FOLDERS := $(shell grep -v '^\#' cmake/source_folders.txt)
CORE_SOURCES := $(shell find $(SOURCE_FOLDERS) -name '*.cpp' -o -name '*.h' 2>/dev/null)
# The tool and the stubs (python/) are installed with the module, so a change to
# them installs it again: the one rule for reinstalling.
PACKAGE_SOURCES := $(shell find python -name '*.py' -o -name '*.pyi' 2>/dev/null)
ASAN_DIR := build/cpp-asan
# The run-time options of every ASan+UBSan run (the C++ tests, the Python tests in
# mk/sanitize.mk): leaks reported, a refused allocation returned as null for the
# core to handle, a stack with each UBSan report.
ASAN_RUN_OPTIONS := detect_leaks=1:allocator_may_return_null=1
UBSAN_RUN_OPTIONS := print_stacktrace=1
RELEASE_DIR := build/cpp-release

.PHONY: test cpp-test py-test setup apt module clean

# sanitize-python (mk/sanitize.mk) runs the Python tests again on an ASan+UBSan build;
# check-layers (mk/layers.mk) checks that the includes draw layers and that the README's
# Layout matches the folders; tsan-test (mk/tsan.mk) runs the tests of the diff's threads
# under ThreadSanitizer. The longer runs: mk/slow.mk, mk/fuzz.mk; mk/demo.mk, mk/wheel.mk
# and mk/windows.mk hold the README's other commands.
test: check-layers cpp-test py-test sanitize-python tsan-test

setup: apt $(VENV)/.deps-stamp

# How long the apt step waits for another apt run to release its locks, in seconds,
# and how often it tries again meanwhile (whole seconds both).
APT_LOCK_WAIT ?= 600
APT_LOCK_RETRY ?= 5

# $(call apt-get-waiting,COMMAND) runs an apt-get COMMAND; while it fails because another
# apt run holds a lock (DPkg::Lock::Timeout makes dpkg's lock wait, but not the lists'
# lock of `apt-get update`), it tries again, for APT_LOCK_WAIT seconds at most.
define apt-get-waiting
waited=0; \
until output=$$($(1) 2>&1); do \
  if ! printf '%s' "$$output" | grep -qiE 'could not get lock|unable to (acquire|lock)'; then \
    printf '%s\n' "$$output" >&2; exit 1; \
  fi; \
  if [ "$$waited" -ge $(APT_LOCK_WAIT) ]; then \
    echo "apt: another apt run still holds its lock after $(APT_LOCK_WAIT) s; run this again once it has finished" >&2; \
    exit 1; \
  fi; \
  [ "$$waited" -gt 0 ] || echo "apt: another apt run holds its lock; waiting for it (at most $(APT_LOCK_WAIT) s)"; \
  sleep $(APT_LOCK_RETRY); waited=$$((waited + $(APT_LOCK_RETRY))); \
done
endef

# The one recipe that installs Debian packages: $(call apt-install,PACKAGES) installs
# those of PACKAGES that are not installed yet, and does nothing when all are. It
# waits for another apt run to release the locks instead of failing at once.
define apt-install
@missing=""; for p in $(1); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
done; \
if [ -n "$$missing" ]; then \
  echo "installing:$$missing"; \
  $(call apt-get-waiting,$(SUDO) apt-get -o DPkg::Lock::Timeout=$(APT_LOCK_WAIT) update -qq); \
  $(call apt-get-waiting,DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get -o DPkg::Lock::Timeout=$(APT_LOCK_WAIT) \
    install -y -qq $$missing); \
fi
endef

apt:
	$(call apt-install,$(APT_PACKAGES))

# The one configure-and-build recipe: $(call cmake-build,DIR,OPTIONS) configures the
# build directory DIR for Ninja with the CMake OPTIONS (quietly), then builds it.
define cmake-build
@$(CMAKE) -S . -B $(1) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) $(2) >/dev/null
$(CMAKE) --build $(1) -j $(JOBS)
endef

$(VENV)/bin/python:
	@test -n "$(PYTHON312)" || { echo "Python 3.12 not found (looked in $(PYENV_ROOT)/versions and PATH)." \
	  "Install it first: 'pyenv install 3.12', or the system's python3.12 and python3.12-venv" \
	  "packages where it has them (Debian 13, Ubuntu 24.04); README.md, Set-up, tells more."; exit 1; }
	$(PYTHON312) -m venv $(VENV)

# The one recipe that installs an extra of pyproject.toml: $(call pip-install-extra,NAME)
# installs the requirements that pyproject.toml lists under optional-dependencies.NAME
# (with no NAME, the package's own dependencies, which the module's install leaves out).
define pip-install-extra
$(VPIP) install $$($(VPY) -c "import sys, tomllib; project = tomllib.load(open('pyproject.toml', 'rb'))['project']; \
  print('\n'.join(project['optional-dependencies'][sys.argv[1]] if sys.argv[1:] else project['dependencies']))" $(1))
endef

$(VENV)/.deps-stamp: pyproject.toml | $(VENV)/bin/python
	$(VPIP) install --upgrade pip
	$(VPIP) install 'scikit-build-core>=0.12' 'pybind11>=2.13,<2.14' cmake ninja
	$(call pip-install-extra,)
	$(call pip-install-extra,test)
	touch $@

module: $(VENV)/.module-stamp

$(VENV)/.module-stamp: $(CORE_SOURCES) $(PACKAGE_SOURCES) CMakeLists.txt cmake/source_folders.txt pyproject.toml $(VENV)/.deps-stamp
	$(VPIP) install --no-build-isolation --no-deps .
	touch $@

cpp-test: apt $(VENV)/.deps-stamp
	$(call cmake-build,$(ASAN_DIR),-DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_TESTS=ON)
	cd $(ASAN_DIR) && ASAN_OPTIONS=$(ASAN_RUN_OPTIONS) UBSAN_OPTIONS=$(UBSAN_RUN_OPTIONS) \
	  $(abspath $(VENV))/bin/ctest --output-on-failure -j $(JOBS)

py-test: apt $(VENV)/.module-stamp
	$(VPY) -m pytest -q

clean:
	rm -rf build $(VENV)/.module-stamp

-include mk/*.mk

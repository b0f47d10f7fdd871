# The target platform, checked from Linux: `make test-windows` cross-builds the core
# and the C++ tests for 64-bit Windows with mingw-w64 (cmake/mingw-w64-x86_64.cmake,
# GoogleTest built from Debian's sources) and runs them under Wine. Warnings fail
# the build. Wine gets a prefix of its own under build/, made on the first run; it
# needs no display for console programs.
WINDOWS_DIR := build/windows
WINDOWS_APT_PACKAGES := g++-mingw-w64-x86-64-posix googletest wine wine64
WINDOWS_ENV := WINEPREFIX=$(abspath $(WINDOWS_DIR)/wineprefix) WINEDEBUG=-all WINEARCH=win64 \
  WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
# Debian names the command wine-stable; other systems call it wine. Looked up when
# the recipe runs, after windows-apt has installed it.
WINE = $(firstword $(shell command -v wine wine-stable 2>/dev/null) wine)

.PHONY: test-windows windows-apt windows-build

windows-apt:
	$(call apt-install,$(WINDOWS_APT_PACKAGES))

windows-build: windows-apt $(VENV)/.deps-stamp
	@$(CMAKE) -S . -B $(WINDOWS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64-x86_64.cmake) \
	  -DQM_BUILD_TESTS=ON -DQM_GTEST_SOURCE_DIR=/usr/src/googletest \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
	  -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV)/bin/ninja) >/dev/null
	$(CMAKE) --build $(WINDOWS_DIR) -j $(JOBS)

test-windows: windows-build
	@mkdir -p $(WINDOWS_DIR)/wineprefix
	@# The reader's diagnostic lines go to a file, shown only when a test fails.
	$(WINDOWS_ENV) $(WINE) $(WINDOWS_DIR)/core_tests.exe --gtest_brief=1 \
	  2>$(WINDOWS_DIR)/core_tests.stderr || { tail -n 40 $(WINDOWS_DIR)/core_tests.stderr; exit 1; }

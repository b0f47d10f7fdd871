# The target platform, checked from Linux: `make test-windows` cross-builds the core
# and the C++ tests for 64-bit Windows with mingw-w64 (cmake/mingw-w64-x86_64.cmake,
# GoogleTest built from Debian's sources) and runs them under Wine. Warnings fail
# the build. Wine gets a prefix of its own under build/, made on the first run; it
# needs no display for console programs.
WINDOWS_DIR := build/windows
WINDOWS_APT_PACKAGES := g++-mingw-w64-x86-64-posix googletest wine wine64
WINDOWS_ENV := WINEPREFIX=$(abspath $(WINDOWS_DIR)/wineprefix) WINEDEBUG=-all WINEARCH=win64 \
  WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=

.PHONY: test-windows windows-apt windows-build

windows-apt:
	$(call apt-install,$(WINDOWS_APT_PACKAGES))

windows-build: windows-apt $(VENV)/.deps-stamp
	$(call cmake-build,$(WINDOWS_DIR),-DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=$(abspath cmake/mingw-w64-x86_64.cmake) \
	  -DQM_BUILD_TESTS=ON -DQM_GTEST_SOURCE_DIR=/usr/src/googletest \
	  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)

# ctest runs the tests through the toolchain's emulator (Wine); their output,
# the reader's diagnostic lines included, is shown only when a test fails.
test-windows: windows-build
	@mkdir -p $(WINDOWS_DIR)/wineprefix
	cd $(WINDOWS_DIR) && $(WINDOWS_ENV) $(abspath $(VENV))/bin/ctest --output-on-failure

# Everything starts from here on a fresh Debian 12 machine:
#   make test      install dependencies, build (Debug), run the whole suite
#   make sanitize  the same suite under AddressSanitizer + UBSan
#   make tsan      the same suite under ThreadSanitizer
#   make fuzz      build the libFuzzer targets and run each for a few seconds
#   make bench     build (RelWithDebInfo) and run the benchmarks
#   make callgrind instructions per second of audio under valgrind
#   make path-cost the full-duplex path of a call per audio second, by object
#   make idle-cpu  CPU seconds per minute of an idle gateway and its failure modes
#   make call-memory  resident memory of the gateway during a call
#   make rx-latency   a received packet from the socket to the sound card
#                  (RX_TRANSMISSIONS of them, default 20)
#   make rx-holes     silence inserted into received talks, at three rates
#   make rx-receptions  receptions in a row on a loaded machine: exits, 0
#   make soak      1000 server drops and reconnects: descriptors, threads, memory
#   make run       build and run the gateway against the fake server (Ctrl-C ends)
#   make install   a Release build of the program, its configuration (0600),
#                  systemd unit and logrotate file below PREFIX (and DESTDIR;
#                  the configuration in SYSCONFDIR: /etc for PREFIX=/usr)
#   make arm       cross build for 32-bit ARM (armhf, Release), unit tests
#                  under qemu-arm, then the armhf program run under qemu-arm
#                  against the native fake server (tools/run-arm)
#   make armv6-check  compile our libraries for ARMv6 hard-float (no link)
PREFIX  ?= /usr/local
DESTDIR ?=
# Empty: /etc for PREFIX=/usr, $(PREFIX)/etc for any other (tools/install-jixconsole).
SYSCONFDIR ?=
# The build's parallelism (ninja -j) and the suite's (ctest -j).
JOBS    ?= $(shell nproc)
# Every test passes the first time: one that fails is a finding.
CTEST   ?= ctest --output-on-failure -j$(JOBS) --timeout 300 --no-tests=error
FUZZ_SECONDS ?= 5
# Under qemu: the unit tests, less those that need a real outside peer (their
# children would run on the build machine, and qemu-user cannot report a
# failed exec from posix_spawn nor start an armhf child without binfmt), a
# namespace or ptrace (qemu-user runs threads of its own, so the program
# cannot enter a user namespace, and strace would trace the emulator), or
# real time (emulated time is slow and uneven).
ARM_CTEST ?= ctest --output-on-failure -j$(JOBS) --timeout 600 --no-tests=error \
  -L unit -LE 'real-peer|isolation|slow|e2e'
ARM_CMAKE = cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
  -DCMAKE_BUILD_TYPE=Release -DJIX_BUILD_BENCH=OFF
# Debian's armhf compiler defaults to Thumb-2, which ARMv6 does not have;
# hard-float needs the ARM instruction set there (-marm).
ARMV6_FLAGS = -march=armv6 -mfpu=vfp -mfloat-abi=hard -marm
ARMV6_LIBS = jix_foundation jix_gpio jix_settings jix_link jix_audio jix_portaudio jix_run_types \
  jix_radio jix_engine jix_console

# What make install installs: an optimised build of the program alone.
RELEASE ?= build-release
FIGURES ?= build-figures
SOAK_CYCLES ?= 1000
IDLE_SECONDS ?= 60
# Transmissions that make rx-latency measures (each about 4 s).
RX_TRANSMISSIONS ?= 20

.PHONY: deps build test sanitize tsan fuzz bench callgrind path-cost figures-build idle-cpu call-memory rx-latency soak run release install arm-deps arm armv6-check clean

deps:
	tools/install-deps

build: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build build -j$(JOBS)

test: build
	cd build && $(CTEST)

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJIX_SANITIZER=asan
	cmake --build build-asan -j$(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 $(CTEST)

tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJIX_SANITIZER=tsan
	cmake --build build-tsan -j$(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 $(CTEST)

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJIX_SANITIZER=fuzz \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-fuzz -j$(JOBS)
	tools/run-fuzz build-fuzz/fuzz $(FUZZ_SECONDS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJIX_BUILD_TESTS=OFF
	cmake --build build-bench -j$(JOBS)
	tools/run-bench build-bench/bench

callgrind: deps
	tools/bench-callgrind

path-cost: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJIX_BUILD_TESTS=OFF
	cmake --build build-bench -j$(JOBS) --target bench_audio_dsp bench_audio_thread
	tools/bench-callgrind build-bench $$(build-bench/bench/bench_audio_dsp --list-routines | grep '^path/')

# The figures of the running gateway: an optimised build of the program, the
# fake server and the measurement programs of tests/figures.
figures-build: deps
	cmake -S . -B $(FIGURES) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FIGURES) -j$(JOBS) --target jixconsole jix_fake_server figure_soak figure_rx_latency

idle-cpu: figures-build
	tools/figure-idle-cpu $(FIGURES) $(IDLE_SECONDS)

call-memory: figures-build
	tools/figure-call-memory $(FIGURES)

rx-latency: figures-build
	$(FIGURES)/tests/figure_rx_latency $(RX_TRANSMISSIONS)

# Silence inserted into received talks (holes of 5 ms or more per talk), 20
# talks at each device rate, on the PulseAudio rig (the holes column reads 0).
.PHONY: rx-holes rx-receptions
rx-holes: figures-build
	cmake --build $(FIGURES) -j$(JOBS) --target figure_rx_holes
	$(FIGURES)/tests/figure_rx_holes 20 8000 44100 48000

# Receptions in a row on the PulseAudio rig with RECEPTION_LOAD busy threads
# beside them: handshake time-outs and exits for audio hardware issues, 0.
RECEPTIONS ?= 500
RECEPTION_LOAD ?= $(JOBS)
rx-receptions: figures-build
	cmake --build $(FIGURES) -j$(JOBS) --target figure_rx_receptions
	$(FIGURES)/tests/figure_rx_receptions 8000 $(RECEPTIONS) $(RECEPTION_LOAD)
	$(FIGURES)/tests/figure_rx_receptions 48000 $(RECEPTIONS) $(RECEPTION_LOAD)

soak: figures-build
	$(FIGURES)/tests/figure_soak $(SOAK_CYCLES) 100

run: build
	tools/run-demo build

release: deps
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DJIX_BUILD_TESTS=OFF -DJIX_BUILD_BENCH=OFF
	cmake --build $(RELEASE) -j$(JOBS) --target jixconsole

install: release
	DESTDIR="$(DESTDIR)" PREFIX="$(PREFIX)" SYSCONFDIR="$(SYSCONFDIR)" tools/install-jixconsole $(RELEASE)/jixconsole

arm-deps:
	tools/install-deps --arm

# The armhf program's run needs the fake network server of the native build.
arm: arm-deps
	$(ARM_CMAKE) -S . -B build-arm
	cmake --build build-arm -j$(JOBS)
	cd build-arm && $(ARM_CTEST)
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
	cmake --build build -j$(JOBS) --target jix_fake_server
	tools/run-arm build-arm build

# Object files only: the static libraries of our code and the program's own
# source. Every object must say ARMv6 in its attributes.
armv6-check: arm-deps
	$(ARM_CMAKE) -S . -B build-armv6 -DJIX_BUILD_TESTS=OFF -DJIX_ARM_FLAGS="$(ARMV6_FLAGS)"
	cmake --build build-armv6 -j$(JOBS) --target $(ARMV6_LIBS) \
	  $$(ninja -C build-armv6 -t targets all | sed -n 's|^\(CMakeFiles/jixconsole\.dir/.*\.o\):.*|\1|p')
	tools/check-armv6 build-armv6

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-arm build-armv6 $(RELEASE) $(FIGURES)

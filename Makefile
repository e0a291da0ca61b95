# Tarvo build entry points. Every target installs the Debian packages it needs first.
#   make build      configure and build (build/)
#   make demo       build, then install and uninstall the demo mod on a generated game
#   make test       build and run the whole test suite
#   make test-asan  the same under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/)
#   make release    the program as packagers build it (Release, -O3), warnings fatal (build-release/)
#   make bench      release build, generated large game, benchmark table
#   make fuzz       every libFuzzer target for FUZZ_SECONDS (default 60), then saved findings
#   make graph-picture  docs/riddler.png, the README's dialogue graph (needs the fixtures)

PACKAGES := cmake ninja-build g++ bison flex pkg-config zlib1g-dev libpcre2-dev libdtl-dev \
            nettle-dev libgtest-dev libgmock-dev libbenchmark-dev
BENCH_PACKAGES := hyperfine perl
FUZZ_PACKAGES := clang libclang-rt-14-dev
GRAPH_PACKAGES := graphviz
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
RELEASE_BUILD ?= build-release
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

.PHONY: deps bench-deps fuzz-deps build demo test test-asan release bench fuzz fuzz-smoke graph-picture \
        clean

# Installs whichever of $(WANT) are missing.
WANT ?= $(PACKAGES)
deps:
	@missing=""; for p in $(WANT); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing missing packages:$$missing"; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing >/dev/null || exit 1; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_WERROR=ON

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo mod installed and uninstalled on a generated game (demo/run.sh).
demo: build
	BUILD=$(BUILD) bash demo/run.sh

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVO_WERROR=ON -DTARVO_SANITIZE=ON -DTARVO_BENCH=OFF

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest -j $(JOBS) --output-on-failure

# The packagers' build: -O3 raises flow-based warnings the other builds do not see.
$(RELEASE_BUILD)/build.ninja: | deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_WERROR=ON \
	  -DTARVO_TESTS=OFF -DTARVO_BENCH=OFF

release: deps $(RELEASE_BUILD)/build.ninja
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# Release build, the large generated game (cached) and every benchmark, as one table.
bench-deps:
	@$(MAKE) --no-print-directory deps WANT="$(PACKAGES) $(BENCH_PACKAGES)"

bench: bench-deps
	bash bench/run.sh

# Every libFuzzer target for FUZZ_SECONDS each (default 60), then the saved findings.
fuzz-deps:
	@$(MAKE) --no-print-directory deps WANT="$(PACKAGES) $(FUZZ_PACKAGES)"

fuzz: fuzz-deps
	bash fuzz/run.sh
	bash fuzz/run.sh --replay

# A few seconds per target and every saved finding once: what CI runs.
fuzz-smoke: fuzz-deps
	FUZZ_SECONDS=5 bash fuzz/run.sh
	bash fuzz/run.sh --replay

# The dialogue of the demo game in ../shared/fixtures drawn by tarvo-graph and Graphviz.
graph-picture: build
	@$(MAKE) --no-print-directory deps WANT="$(GRAPH_PACKAGES)"
	$(BUILD)/tarvo-graph --game ../shared/fixtures/gemrb-demo riddler | dot -Tpng -Gdpi=72 -o docs/riddler.png

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(RELEASE_BUILD)

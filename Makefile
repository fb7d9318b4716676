# Each target does all of its own set-up, and installs a Debian package only if it is missing.

BUILD ?= build/release
CMAKE_FLAGS ?=
BENCH_FLAGS ?=
SOAK_SEEDS ?= 100000
FUZZ_SECONDS ?= 60

require = tools/require-packages g++ cmake ninja-build
configure = cmake -S . -B $(BUILD) -G Ninja --log-level=WARNING $(CMAKE_FLAGS)
sources = $(shell git ls-files '*.h' '*.cpp' '*.proto')

.PHONY: demo test soak bench fuzz format check-format tidy clean
.NOTPARALLEL:

demo:
	@$(require)
	$(configure) -DENTITYMIB_EXAMPLES=ON
	cmake --build $(BUILD) --target mirror
	$(BUILD)/examples/mirror

test:
	@$(require) libgtest-dev libgmock-dev
	$(configure) -DENTITYMIB_EXAMPLES=ON -DENTITYMIB_TESTS=ON
	cmake --build $(BUILD)
	ctest --test-dir $(BUILD) --parallel $$(nproc) --output-on-failure --no-tests=error --timeout 300

# The convergence test on many seeds, shared among the processors.
soak:
	@$(require) libgtest-dev libgmock-dev
	$(configure) -DENTITYMIB_TESTS=ON
	cmake --build $(BUILD) --target stream_test
	seq 0 1000 $$(($(SOAK_SEEDS) - 1)) | xargs -P $$(nproc) -I FROM \
	  env SOAK_FIRST=FROM SOAK_SEEDS=1000 $(BUILD)/tests/stream_test --gtest_filter='Convergence.*' --gtest_brief=1

bench:
	@$(require) libbenchmark-dev libsigc++-3.0-dev libprotobuf-dev protobuf-compiler pkgconf
	$(configure) -DENTITYMIB_BENCH=ON
	cmake --build $(BUILD) --target bench
	@$(BUILD)/bench/bench $(BENCH_FLAGS)

# Both targets at once. The corpus stays in the build folder, and so does an input that has failed.
fuzz: BUILD = build/fuzz
fuzz: CMAKE_FLAGS = -DCMAKE_BUILD_TYPE=RelWithDebInfo
fuzz:
	@$(require) clang-14 libclang-rt-14-dev llvm-14
	$(configure) -DCMAKE_CXX_COMPILER=clang++-14 -DENTITYMIB_SANITIZE=address,undefined -DENTITYMIB_FUZZ=ON
	cmake --build $(BUILD) --target fuzz_connection fuzz_text
	tests/fuzz/run $(BUILD)/tests/fuzz $(FUZZ_SECONDS)

format:
	@$(require) clang-format-14
	@clang-format-14 -i $(sources)

check-format:
	@$(require) clang-format-14
	@clang-format-14 --dry-run --Werror $(sources)

# The libraries, the generator with its output, and the examples.
tidy: BUILD = build/tidy
tidy:
	@$(require) clang-14 clang-tidy-14
	$(configure) -DCMAKE_CXX_COMPILER=clang++-14 -DENTITYMIB_EXAMPLES=ON
	cmake --build $(BUILD) --target entitymib_generate
	sed -n 's/^ *"file": "\(.*\)",\?$$/\1/p' $(BUILD)/compile_commands.json | \
	  xargs -d '\n' -n 1 -P $$(nproc) clang-tidy-14 -p $(BUILD) --quiet --extra-arg=-fno-caret-diagnostics

clean:
	rm -rf build

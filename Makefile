# Front door: `make demo` builds the image with the bundled demo kernel and boots it,
# `make test` builds everything and runs every test, `make image KERNEL=...` packs your kernel,
# `make benchmark` measures the decoding speed.

BUILD       := build
ARM_BUILD   := $(BUILD)/arm
HOST_BUILD  := $(BUILD)/host
FUZZ_BUILD  := $(BUILD)/fuzz
IMAGE_BUILD := $(BUILD)/image
JOBS        ?= $(shell nproc)

.PHONY: all deps arm host fuzz demo test benchmark image clean

all: arm host

deps:
	@scripts/install-deps

$(ARM_BUILD)/build.ninja $(ARM_BUILD)/Makefile: | deps
	cmake -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=Release

$(HOST_BUILD)/Makefile: | deps
	cmake -S . -B $(HOST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DARM_BUILD_DIR=$(abspath $(ARM_BUILD))

$(FUZZ_BUILD)/Makefile: | deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBOOT_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DARM_BUILD_DIR=$(abspath $(ARM_BUILD))

arm: $(ARM_BUILD)/Makefile
	cmake --build $(ARM_BUILD) -j $(JOBS)

host: $(HOST_BUILD)/Makefile arm
	cmake --build $(HOST_BUILD) -j $(JOBS)

fuzz: $(FUZZ_BUILD)/Makefile
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

demo: arm host
	@python3 tests/qemu/demo.py --arm-build $(ARM_BUILD) --host-build $(HOST_BUILD)

test: arm host fuzz
	ctest --test-dir $(HOST_BUILD) --output-on-failure -j $(JOBS)
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

# Decoding speed on real A32 code (fetched once into $(ARM_BUILD)/real_payload): whole
# processes against xz on the host, and guest instructions from reset to the kernel entry.
benchmark: arm host
	cmake --build $(HOST_BUILD) --target xz_process_benchmark
	cmake --build $(HOST_BUILD) --target boot_road_benchmark

# Packs a raw kernel binary into $(BUILD)/boot.img, in an Arm build folder of its own: the
# shared $(ARM_BUILD) never depends on the user's kernel file.
image: | deps
	@test -n "$(KERNEL)" || { echo "usage: make image KERNEL=<raw kernel binary> [KERNEL_BSS=<bytes>]"; exit 2; }
	@test -f "$(KERNEL)" || { echo "make image: no such kernel file: $(KERNEL)"; exit 2; }
	cmake -S . -B $(IMAGE_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DUSER_KERNEL=$(abspath $(KERNEL)) -DUSER_KERNEL_BSS=$(or $(KERNEL_BSS),0)
	cmake --build $(IMAGE_BUILD) -j $(JOBS) --target user_image
	cp $(IMAGE_BUILD)/image/user_image.img $(BUILD)/boot.img
	@echo "make image: $(BUILD)/boot.img"

clean:
	rm -rf $(BUILD)

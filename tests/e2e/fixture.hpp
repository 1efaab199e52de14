// The fixture the fault cases share: an ActRaiser image two blocks of the
// copy long, with its sites in the first, what it must come out as with the
// setting 10100000, and a small file that stood at the output path before.
#pragma once

#include "harness.hpp"
#include "image.hpp"

namespace tarnwick::e2e::two_blocks {

inline const test::Bytes image = test::actraiser(0x40000);
inline const test::Bytes image_05 = test::actraiser_10100000(image);
inline const test::Bytes old_output = test::make_image(99);

// A test that loads the fault library, with the image as game.sfc.
class FaultCase : public E2E {
protected:
	void SetUp() override
	{
		E2E::SetUp();
		if (!IsSkipped())
			write_file("game.sfc", image);
	}
};

}  // namespace tarnwick::e2e::two_blocks

#pragma once
// Reduction of a channel's samples to a short waveform for drawing.

#include <glm/vec2.hpp>
#include <vector>

namespace skev::audio
{
	// Fills every value already in output with the peak |x| of its equal share of
	// samples, reading every step-th sample of the share (a step of 0 reads every
	// sample); each share holds at least one sample while there are samples.
	// range receives the smallest and largest value written ({0, 0} for an empty
	// output). Empty samples give zeros; non-finite samples count as 0.
	void getWaveform(const std::vector<float>& samples, unsigned int step, glm::vec2& range, std::vector<float>& output);
}

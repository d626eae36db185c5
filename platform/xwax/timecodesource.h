#pragma once
// The timecode generator as a stand-in device input (for the null backend):
// channel 0 gets the left signal, channel 1 the right one, further channels
// silence. Set the generator up before handing the source over; afterwards it
// belongs to the audio thread. read() neither locks nor allocates.

#include "platform/xwax/timecodegenerator.h"

#include "platform/audio/audioinputsource.h"

namespace skev::audio
{
	class TimecodeSource : public InputSource
	{
	public:
		explicit TimecodeSource(float sampleRate) : mGenerator(sampleRate) {}

		TimecodeGenerator& getGenerator() { return mGenerator; }

		// audio thread
		void read(float* const* channels, int channelCount, int frames) override;

	private:
		TimecodeGenerator mGenerator;
	};
}

#pragma once
// Multiplies its input by a gain. A new gain is reached by a linear ramp
// over the requested time, so that switching an output on or off does not
// click; the requested gain reads back at once. Gain and ramp time travel to
// the audio thread together as one request (the latest wins).

#include "platform/audio/audiopin.h"
#include "platform/audio/latestrequest.h"
#include "platform/audio/node.h"

namespace skev::audio
{
	class GainNode : public Node
	{
	public:
		explicit GainNode(NodeManager& nodeManager, float gain = 1.0f);

		InputPin audioInput{this};
		OutputPin audioOutput{this};

		// main thread: ramps to gain over rampTimeMs milliseconds (0: at the next block).
		void setGain(float gain, float rampTimeMs = 0.0f);
		// main thread: the gain last requested.
		float getGain() const { return mRequest.getRequested().mGain; }

		void process() override;

	private:
		struct Request
		{
			float mGain;
			float mRampTimeMs;
		};

		// audio thread: starts the ramp towards a request.
		void apply(const Request& request);

		LatestRequest<Request> mRequest;

		// audio thread
		float mCurrent;
		float mRampTarget;
		float mStep = 0.0f;
		long mRemaining = 0;
	};
}

#pragma once
// The timecode input: builds and drives the graph that turns the turntable's
// signal into steering for the track player.
//
//   input L/R ─► RIAA chain L/R ─► timecode decoder ─► control player node ─► thru gain L/R (outputs)
//                      │                                                          │
//                 input meter                                                output meter
//
// Aims:
// - The two input channels are chosen by "ChannelRouting" (swapped when the
//   device settings flip the input). Routing that cannot be honoured (a mono
//   input, one channel twice, a channel the input lacks, a negative channel)
//   fails init with a message; nothing ever indexes past the input.
// - The input source decides the front end: phono switches the RIAA chains
//   on, sets the sound card's "ADC" capture gain to the configured phono gain
//   and multiplies the input gain by the phono boost; line passes the signal
//   flat at 0 dB capture gain. A mixer that cannot be set (no sound card, no
//   amixer) is logged and changes nothing else.
// - In pass-through mode the thru gains are open and the steering is off; in
//   timecode mode the thru gains are closed and the steering is back in the
//   state it had before pass-through.
//
// Threads: everything here runs on the main thread. The nodes run on the
// audio thread; values reach them through the nodes' own atomics and the node
// manager's tasks, and the nodes are released through the hand-over
// (SafeOwner). The mixer command blocks the main thread while it runs, at
// most mixerLimit (a mixer that hangs is stopped there and logged).

#include "module/audio/biquadfilterchain.h"
#include "module/audio/xwaxbufferplayernode.h"
#include "module/audio/xwaxcontrolplayernode.h"

#include "platform/audio/audiocomponentbase.h"
#include "platform/audio/audioinputcomponent.h"
#include "platform/audio/gainnode.h"
#include "platform/audio/levelmeternode.h"
#include "module/framework/componentptr.h"
#include "module/framework/objectptr.h"
#include "module/framework/safeowner.h"
#include "platform/xwax/timecodeenums.h"
#include "platform/xwax/timecodernode.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	// Where the timecode signal comes from.
	enum class EInputSource : uint8_t
	{
		Phono = 0,	// "Phono": a turntable straight into the device, RIAA filtered
		Line = 1	// "Line": a line-level signal (a phono preamp in between), flat
	};
}

namespace skev::audio
{
	class XwaxControlComponentInstance;

	// Record speed to the decoder's reference speed: 33 → 1.0, 45 → 1.350135,
	// 78 → 2.3402338; any other value → 1.0.
	float toReferenceSpeed(ETimeCodeSpeed speed);

	class XwaxControlComponent : public AudioComponentBase
	{
		RTTR_ENABLE(AudioComponentBase)
		SKEV_DECLARE_COMPONENT(XwaxControlComponentInstance)
	public:
		bool mEnabled = false;								///< Property: "Enabled": timecode steering on when the graph is built
		ComponentPtr<AudioInputComponent> mInput;			///< Property: "Input": the audio input to read
		std::array<int, 2> mChannelRouting = { 0, 1 };		///< Property: "ChannelRouting": input channel of the left and the right path
		ETimecodeContol mControl = ETimecodeContol::Moxel1k;	///< Property: "Control": timecode signal for the decoder
		ETimeCodeSpeed mRPM = ETimeCodeSpeed::RPM33;		///< Property: "RPM": record speed
		EInputSource mInputSource = EInputSource::Line;		///< Property: "InputSource": input source applied at init
		rtti::ObjectPtr<BiquadFilterChain> mRIAAFilter;		///< Property: "RIAAFilter": the RIAA filter chain
	};

	class XwaxControlComponentInstance : public AudioComponentBaseInstance, public IMultiChannelOutput
	{
		RTTR_ENABLE(AudioComponentBaseInstance)
	public:
		XwaxControlComponentInstance(EntityInstance& entity, Component& resource);
		// Hands every node over, the last built first.
		~XwaxControlComponentInstance() override;

		// Checks the routing, builds the graph and applies the input source.
		bool init(utility::ErrorState& errorState) override;

		// Builds the graph behind the RIAA chain nodes with the stored record speed and
		// control type; enabled: whether the steering starts on. Called by init. A second
		// call replaces the decoder, the control node (which keeps steering the player
		// last given) and the thru gains: whoever reads the old outputs must reconnect.
		void createGraph(bool enabled);

		// Fetches the decoded time, pitch and validity for this frame.
		void update(double deltaTime) override;

		// The thru gains: 2 channels, 0 left and 1 right.
		int getChannelCount() const override { return 2; }
		OutputPin& getOutputForChannel(int channel) override;

		// The player that the timecode steers (called once by the play component's init).
		void setPlayer(const SafePtr<XwaxBufferPlayerNode>& player);

		// Steering on or off; switching on forces a resync.
		void setEnabled(bool enabled);
		bool getEnabled() const;

		// PassThrough: steering off (its state remembered), thru gains open.
		// Timecode: steering restored, thru gains closed. Other values: nothing.
		void setMode(ETimecodeMode mode);

		// The decoder's control type; nothing is stored here.
		void setControl(ETimecodeContol control);
		ETimecodeContol getControl() const;

		// Record speed; the decoder gets the matching reference speed.
		void setRPM(ETimeCodeSpeed speed);
		ETimeCodeSpeed getRPM() const { return mRecordSpeed; }

		// The input gain before the phono boost; the input component gets it boosted for phono.
		void setInputGain(float gain);
		float getInputGain() const { return mInputGain; }

		// Switches the RIAA chains and the sound card's capture gain, then reapplies the input gain.
		void setInputSource(EInputSource source);
		EInputSource getInputSource() const { return mInputSource; }

		// Decoded values as fetched by the last update.
		double getTimecodePitch() const { return mTimecodePitch; }
		double getTimecodeTime() const { return mTimecodeTime; }
		bool isTimecodeValid() const { return mTimecodeValid; }

		// Level meters on the filtered input (left) and the pass-through output (left);
		// null before init.
		LevelMeterNode* getInputMeter() const { return mInputMeter.get(); }
		LevelMeterNode* getOutputMeter() const { return mOutputMeter.get(); }

		// Graph parts, for the statistics page and tests; null before init.
		TimecoderNode* getDecoder() const { return mDecoder.get(); }
		XwaxControlPlayerNode* getControlNode() const { return mControlNode.get(); }
		GainNode* getThruGain(int channel) const { return channel == 0 ? mThruGainLeft.get() : mThruGainRight.get(); }
		BiquadFilterChainNode* getRIAANode(int channel) const { return channel == 0 ? mRIAALeft.get() : mRIAARight.get(); }

		// The control type that the next createGraph builds the decoder with.
		ETimecodeContol getStoredControl() const { return mControlType; }
		// Input channels in use (after the flip).
		const std::array<int, 2>& getChannelRouting() const { return mChannelRouting; }
		// The capture gain (dB) and boost used for phono, from the device settings.
		int getPhonoGain() const { return mPhonoGain; }
		float getPhonoBoost() const { return mPhonoBoost; }

		// The mixer command for a capture gain in dB, as an argument vector.
		static std::vector<std::string> mixerCommand(int gainDb);

		// Time the mixer command gets before it is stopped.
		static constexpr std::chrono::milliseconds mixerLimit { 2000 };

	private:
		ComponentInstancePtr<AudioInputComponent> mInput;
		SafeOwner<TimecoderNode> mDecoder;
		SafeOwner<XwaxControlPlayerNode> mControlNode;
		SafeOwner<GainNode> mThruGainLeft;
		SafeOwner<GainNode> mThruGainRight;
		BiquadFilterChain* mRIAAChain = nullptr;
		ETimeCodeSpeed mRecordSpeed = ETimeCodeSpeed::RPM33;
		ETimecodeContol mControlType = ETimecodeContol::Moxel1k;
		std::array<int, 2> mChannelRouting = { 0, 1 };
		SafeOwner<BiquadFilterChainNode> mRIAALeft;
		SafeOwner<BiquadFilterChainNode> mRIAARight;
		SafeOwner<LevelMeterNode> mInputMeter;
		SafeOwner<LevelMeterNode> mOutputMeter;
		double mTimecodePitch = 0.0;
		double mTimecodeTime = 0.0;
		bool mTimecodeValid = false;
		int mPhonoGain = 36;
		float mPhonoBoost = 1.0f;
		bool mEnabledMemory = true;
		EInputSource mInputSource = EInputSource::Line;
		float mInputGain = 1.0f;
		SafePtr<XwaxBufferPlayerNode> mPlayer;		// the player last given, for a rebuilt control node
	};
}

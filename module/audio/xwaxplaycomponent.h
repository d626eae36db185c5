#pragma once
// The track player: owns the playback graph (buffer player, two output gains,
// a level meter on the left output) and the playback logic around it: the
// current track, play and stop, pass-through or timecode mode, output gain,
// positions, loops, tempo lock with BPM scaling and the stable pitch that the
// BPM readout shows.
//
// Aims:
// - Main thread only. The nodes run on the audio thread and receive every
//   change through their own atomics and node-manager tasks; nothing here
//   waits for the audio thread.
// - Never divides its way to a tempo that is not finite: a zero divisor
//   leaves the tempo where it was.
// - Safe before the first track: positions and BPMs read 0, samples and tag
//   read empty ones.
// - Seconds become samples with negative and non-finite values clamped, so a
//   bad request can only move to the start or the end of the track.

#include "module/audio/standstill.h"
#include "module/audio/xwaxbufferplayernode.h"
#include "module/audio/xwaxcontrolcomponent.h"

#include "platform/audio/audiocomponentbase.h"
#include "platform/audio/gainnode.h"
#include "platform/audio/levelmeternode.h"
#include "module/framework/componentptr.h"
#include "module/framework/safeowner.h"
#include "platform/xwax/timecodeenums.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace skev
{
	class AudioTag;
	class MoxelDVSAudioFile;
	namespace utility { class ErrorState; }
}

namespace skev::audio
{
	class AudioFileResource;
	class XwaxPlayComponentInstance;

	class XwaxPlayComponent : public AudioComponentBase
	{
		RTTR_ENABLE(AudioComponentBase)
		SKEV_DECLARE_COMPONENT(XwaxPlayComponentInstance)
	public:
		// Scale between the estimated tempo of a track and the BPM that it shows.
		enum class EBPMScale : uint8_t
		{
			Half = 0,			// "x1/2"
			Single = 1,			// "x1/1"
			OneAndHalf = 2,		// "x3/2"
			Double = 3			// "x2/1"
		};

		// The scale names in value order (an index is its value); any thread.
		static const std::vector<std::string>& toList();

		// The scale that brings bpm closest to target; ties go to the smaller scale value.
		static EBPMScale toScale(float bpm, float target);

		// 0.5, 1.0, 1.5, 2.0; 1.0 for any other value.
		static float toFactor(EBPMScale scale);

		ComponentPtr<XwaxControlComponent> mController;				///< Property: "Controller": the timecode control
		std::array<int, 2> mChannelRouting = { 0, 1 };				///< Property: "ChannelRouting": track channel of the left and right output
		ETimecodeMode mMode = ETimecodeMode::Timecode;				///< Property: "Mode": applied at init
		float mGain = 1.0f;											///< Property: "Gain": output gain
	};


	class XwaxPlayComponentInstance : public AudioComponentBaseInstance, public IMultiChannelOutput
	{
		RTTR_ENABLE(AudioComponentBaseInstance)
	public:
		using EBPMScale = XwaxPlayComponent::EBPMScale;

		XwaxPlayComponentInstance(EntityInstance& entity, Component& resource);
		// Releases the nodes through their owners, level meter first.
		~XwaxPlayComponentInstance() override;

		// Builds the graph, hands the player to the controller (which must be
		// initialised already) and applies "Gain" and "Mode".
		bool init(utility::ErrorState& errorState) override;

		// Pitch smoothing, once per frame.
		void update(double deltaTime) override;

		int getChannelCount() const override { return 2; }
		// The output gain of channel 0 (left) or 1 (right); other values give the right one.
		OutputPin& getOutputForChannel(int channel) override;

		// Makes the track current; the caller keeps it alive while it is current.
		// False with "Invalid buffer sample rate" when its audio has no rate: nothing changes.
		bool setFile(MoxelDVSAudioFile& track, utility::ErrorState& errorState);

		void play();
		void stop();
		bool getPlaying() const;

		// 0 pass-through (outputs silent, player stopped), 1 timecode control.
		void setMode(ETimecodeMode mode);
		ETimecodeMode getMode() const { return mMode; }
		// Mode 1 and the controller steers.
		bool isControlled() const;

		// Stored; applied to the outputs in mode 1 (now, or at the next setMode(1)).
		void setOutputGain(float gain);

		// The current track's audio and track (null before the first setFile).
		AudioFileResource* getBuffer() const { return mBuffer; }
		MoxelDVSAudioFile* getTrack() const { return mTrack; }
		// A channel of the current track's samples; empty without track or channel.
		const std::vector<float>& getSamples(int channel) const;
		// The current track's tags; empty ones before the first track.
		const AudioTag& getTag() const;
		// Track length in seconds.
		double getDuration() const { return mDuration; }

		// Play position in seconds / in samples of the track, clamped to the track.
		double getPosition() const;
		void setPosition(double seconds);
		uint64_t getSamplePosition() const;
		void setSamplePosition(uint64_t samples);

		// pitch × tempo; standsStill tells whether the deck stands.
		float getSpeed() const;
		float getTempo() const;
		// The player's pitch becomes the stable pitch.
		void resetPitch();
		float getStablePitch() const { return mStablePitch; }

		// Loops the given seconds from the current position; 0 ends the loop.
		void loop(double seconds);
		bool getLooping() const;

		// Estimated BPM × scale, rounded; 0 without an estimate.
		float getTrackBPM() const;
		bool hasTrackBPM() const;
		// Track BPM × tempo × stable pitch.
		float getCurrentBPM() const;

		// Locks the tempo to a BPM; the tempo follows at the next setBPMScale, zeroBPM or setFile.
		bool lock(float bpm);
		void unlock();
		float getLockedBPM() const { return mLockedBPM; }

		void setBPMScale(EBPMScale scale);
		EBPMScale getBPMScale() const { return mBPMScale; }

		// Sets the tempo so that the current BPM becomes the requested one.
		void zeroBPM(float bpm);

		XwaxControlComponentInstance* getControlComponent() const;
		XwaxBufferPlayerNode* getPlayer() const { return mPlayer.get(); }
		LevelMeterNode* getLevelMeter() const { return mLevelMeter.get(); }

		// The rolling average of the pitch (see update); 0 while calibrating.
		float updateRollingPitch(float pitch, double deltaTime);
		// The rolling window's length; 0 while calibrating.
		uint64_t getPitchWindowSize() const { return mWindowSize; }

	private:
		void createGraph();
		void setOutputGains(float gain);
		// Track samples for a length in seconds at rate, clamped to [0, max].
		static uint64_t toSamples(double seconds, double rate, uint64_t max);
		// Samples in channel 0 of the current track (0 without one).
		uint64_t getTrackLength() const;
		// A tempo that is finite is applied; any other is ignored.
		void applyTempo(float tempo);

		ComponentInstancePtr<XwaxControlComponent> mController;
		SafeOwner<XwaxBufferPlayerNode> mPlayer;
		std::array<SafeOwner<GainNode>, 2> mOutputGains;
		std::array<int, 2> mChannelRouting = { 0, 1 };
		SafeOwner<LevelMeterNode> mLevelMeter;
		AudioFileResource* mBuffer = nullptr;
		MoxelDVSAudioFile* mTrack = nullptr;
		double mDuration = 0.0;
		std::vector<float> mPitchWindow;
		uint64_t mWriteCount = 0;
		uint64_t mWindowSize = 0;
		double mWindowSum = 0.0;
		double mCalibrationTime = 0.0;
		double mStableTime = 0.0;
		float mStablePitch = 1.0f;
		float mLockedBPM = 0.0f;
		EBPMScale mBPMScale = EBPMScale::Single;
		ETimecodeMode mMode = ETimecodeMode::Timecode;
		float mOutputGain = 1.0f;
	};
}

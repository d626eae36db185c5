/*
 * Registers the track player component with RTTR and implements its instance, which owns a buffer
 * player node, two output gain nodes and a peak meter. init builds that graph and hands the player
 * to the linked control component, which then steers the player's pitch and position from
 * timecode. setFile swaps the track buffer with the outputs muted and picks a BPM scale from the
 * estimated BPM and either the tag or a locked BPM. The tempo helpers combine track BPM, tempo and
 * a smoothed stable pitch. update feeds that smoothing through a rolling pitch window, sized by
 * counting frames over roughly the first 0.4 seconds.
 */
#include "module/audio/xwaxplaycomponent.h"
#include "module/audio/audiotag.h"
#include "module/audio/moxeldvsaudiofile.h"

#include "platform/audio/audiofileresource.h"
#include "platform/audio/nodemanager.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/rtti/enumnames.h"
#include "module/framework/errorstate.h"
#include "module/framework/mathutils.h"
#include "module/skevmoxelpreview.h"

#include <algorithm>
#include <cmath>
#include <limits>

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev::rtti;
	using Scale = skev::audio::XwaxPlayComponent::EBPMScale;
	// Registration order fixes each scale's place in toList, and toScale walks that list by index.
	rttr::registration::enumeration<Scale>("skev::audio::XwaxPlayComponent::EBPMScale")
	(
		rttr::value("x1/2", Scale::Half),
		rttr::value("x1/1", Scale::Single),
		rttr::value("x3/2", Scale::OneAndHalf),
		rttr::value("x2/1", Scale::Double)
	);

	SKEV_CLASS(skev::audio::XwaxPlayComponent, "skev::audio::XwaxPlayComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Controller", &skev::audio::XwaxPlayComponent::mController)(flags(EPropertyMetaData::Required))
		.property("ChannelRouting", &skev::audio::XwaxPlayComponent::mChannelRouting)(flags(EPropertyMetaData::Default))
		.property("Mode", &skev::audio::XwaxPlayComponent::mMode)(flags(EPropertyMetaData::Default))
		.property("Gain", &skev::audio::XwaxPlayComponent::mGain)(flags(EPropertyMetaData::Default));

	SKEV_CLASS(skev::audio::XwaxPlayComponentInstance, "skev::audio::XwaxPlayComponentInstance")
		.constructor<skev::EntityInstance&, skev::Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev::audio
{
	namespace
	{
		// Seconds of steady pitch after which the readout takes the average.
		constexpr double stableDuration = static_cast<double>(0.15f);
		// Seconds of frames that set the rolling window's length.
		constexpr double calibrationDuration = static_cast<double>(0.4f);
		// A pitch this far from its average is not steady.
		constexpr float stableDeviation = 0.01f;
		// Averages at or below this (a stopped or backward record) never become
		// the readout. Signed, unlike standsStill: the readout wants forward speed.
		constexpr float minimumStablePitch = 0.01f;
		// Places added to the window while it is being measured.
		constexpr std::size_t windowGrowth = 150;

		// Within one unit in the last place of 0.
		bool isZero(float value) { return math::equal<float>(value, 0.0f); }

		// Halves away from zero.
		float roundBPM(float bpm) { return std::round(bpm); }
	}

	// --- Component ---

	const std::vector<std::string>& XwaxPlayComponent::toList()
	{
		// The list is built on first use and shared by every caller.
		static const std::vector<std::string> names = rtti::getEnumNamesByValue<EBPMScale>();
		return names;
	}


	float XwaxPlayComponent::toFactor(EBPMScale scale)
	{
		switch (scale)
		{
		case EBPMScale::Half:		return 0.5f;
		case EBPMScale::Single:		return 1.0f;
		case EBPMScale::OneAndHalf:	return 1.5f;
		case EBPMScale::Double:		return 2.0f;
		}
		// Reached only for a value outside the four enumerators.
		return 1.0f;
	}


	// Picks the factor whose scaled BPM lands nearest the target; for example, bpm 70 toward 140
	// gives distances 105, 70, 35 and 0, so Double wins.
	XwaxPlayComponent::EBPMScale XwaxPlayComponent::toScale(float bpm, float target)
	{
		EBPMScale best = EBPMScale::Single;
		float bestDistance = std::numeric_limits<float>::infinity();
		// With a NaN bpm every distance is NaN and no comparison holds, so found makes the first
		// scale, Half, the result.
		bool found = false;
		// Value order is registration order; a later value must be strictly closer.
		for (std::size_t value = 0; value < toList().size(); ++value)
		{
			const auto scale = static_cast<EBPMScale>(value);
			const float distance = std::fabs(bpm * toFactor(scale) - target);
			if (!found || distance < bestDistance)
			{
				best = scale;
				bestDistance = distance;
				found = true;
			}
		}
		return best;
	}


	// --- Instance ---

	XwaxPlayComponentInstance::XwaxPlayComponentInstance(EntityInstance& entity, Component& resource) :
		AudioComponentBaseInstance(entity, resource),
		mController(this, &XwaxPlayComponent::mController)
	{
	}


	XwaxPlayComponentInstance::~XwaxPlayComponentInstance()
	{
		// The player is released last, after the gains that read its outputs and the meter that
		// reads the left gain.
		mLevelMeter.enqueueForDeletion();
		mOutputGains[1].enqueueForDeletion();
		mOutputGains[0].enqueueForDeletion();
		mPlayer.enqueueForDeletion();
	}


	bool XwaxPlayComponentInstance::init(utility::ErrorState& errorState)
	{
		const XwaxPlayComponent* resource = getComponent<XwaxPlayComponent>();
		mChannelRouting = resource->mChannelRouting;
		if (!errorState.check(mChannelRouting[1] != mChannelRouting[0], "Duplicate channel assignment, %d", mChannelRouting[1]))
			return false;
		if (!errorState.check(mController.get() != nullptr, "%s: no timecode control component", resource->mID.c_str()))
			return false;

		createGraph();
		// The control component keeps this handle and steers the player from then on; the mode set
		// next decides whether the outputs are heard.
		mController->setPlayer(SafePtr<XwaxBufferPlayerNode>(mPlayer));

		// This must be set before setMode, which opens the outputs to it in Timecode mode.
		mOutputGain = resource->mGain;
		setMode(resource->mMode);
		return true;
	}


	void XwaxPlayComponentInstance::createGraph()
	{
		NodeManager& nodeManager = getNodeManager();

		// A negative routing value never reaches the player: it plays channel 0.
		std::array<int, 2> routing = { std::max(mChannelRouting[0], 0), std::max(mChannelRouting[1], 0) };
		mPlayer = nodeManager.makeSafe<XwaxBufferPlayerNode>(nodeManager, routing);

		OutputPin* playerOutputs[2] = { &mPlayer->audioOutputLeft, &mPlayer->audioOutputRight };
		for (int channel = 0; channel < 2; ++channel)
		{
			SafeOwner<GainNode>& gain = mOutputGains[channel];
			gain = nodeManager.makeSafe<GainNode>(nodeManager);
			gain->audioInput.connect(*playerOutputs[channel]);
			// The outputs start muted, and setMode(Timecode) opens them to mOutputGain.
			gain->setGain(0.0f, 1.0f);
		}

		mLevelMeter = nodeManager.makeSafe<LevelMeterNode>(nodeManager, 20.0f, true);
		mLevelMeter->setType(LevelMeterNode::Peak);
		mLevelMeter->input.connect(mOutputGains[0]->audioOutput);
	}


	OutputPin& XwaxPlayComponentInstance::getOutputForChannel(int channel)
	{
		// Any channel other than 0 maps to the right gain, so the index is always 0 or 1.
		return mOutputGains[channel == 0 ? 0 : 1]->audioOutput;
	}


	XwaxControlComponentInstance* XwaxPlayComponentInstance::getControlComponent() const
	{
		return mController.get();
	}


	void XwaxPlayComponentInstance::setOutputGains(float gain)
	{
		for (auto& output : mOutputGains)
			output->setGain(gain, 1.0f);
	}


	// --- Track ---

	bool XwaxPlayComponentInstance::setFile(MoxelDVSAudioFile& track, utility::ErrorState& errorState)
	{
		AudioFileResource* audio = track.getAudio();
		const float rate = audio != nullptr ? audio->mSampleRate : 0.0f;
		// A null audio gives rate 0, which fails rate > 0, so short-circuit evaluation skips the
		// getBuffer call.
		if (!errorState.check(std::isfinite(rate) && rate > 0.0f && audio->getBuffer() != nullptr, "Invalid buffer sample rate"))
			return false;

		// Silence the outputs while the buffer changes under the player.
		const float gains[2] = { mOutputGains[0]->getGain(), mOutputGains[1]->getGain() };
		setOutputGains(0.0f);
		mPlayer->stop();

		mPlayer->setBuffer(SafePtr<MultiSampleBuffer>(audio->mBuffer));

		const float estimated = track.getEstimatedBPM();
		// Without an estimate no tempo can be derived, so any lock is dropped and the tempo goes
		// back to 1.
		if (isZero(estimated))
		{
			mBPMScale = EBPMScale::Single;
			unlock();
		}
		else if (math::equal<float>(mLockedBPM, 0.0f))
		{
			// Unlocked, the scale is chosen to match the tag's BPM and the tempo resets; for
			// example, an estimate of 87 with a tag of 174 picks Double.
			const float tagged = track.getTag().mBPM;
			mBPMScale = math::equal<float>(tagged, 0.0f) ? EBPMScale::Single : XwaxPlayComponent::toScale(estimated, tagged);
			mPlayer->setTempo(1.0f);
		}
		else
		{
			// Locked, the scale closest to the lock is chosen and the tempo makes the rounded
			// track BPM meet it; for example, an estimate of 119.6 locked to 128 gives Single, 120
			// and a tempo of about 1.0667.
			mBPMScale = XwaxPlayComponent::toScale(estimated, mLockedBPM);
			applyTempo(mLockedBPM / roundBPM(estimated * XwaxPlayComponent::toFactor(mBPMScale)));
		}

		mBuffer = audio;
		mTrack = &track;
		const MultiSampleBuffer* buffer = audio->getBuffer();
		// The duration is the buffer length over the rate; for example, 441000 samples at 44100 Hz
		// is 10 s.
		mDuration = buffer->getChannelCount() > 0 ? static_cast<double>(buffer->getSize()) / static_cast<double>(rate) : 0.0;

		mOutputGains[0]->setGain(gains[0], 1.0f);
		mOutputGains[1]->setGain(gains[1], 1.0f);
		return true;
	}


	const std::vector<float>& XwaxPlayComponentInstance::getSamples(int channel) const
	{
		// Returned for a missing buffer or an out-of-range channel, so callers always get a vector
		// to read.
		static const std::vector<float> empty;
		const MultiSampleBuffer* buffer = mBuffer != nullptr ? mBuffer->getBuffer() : nullptr;
		if (buffer == nullptr || channel < 0 || channel >= buffer->getChannelCount())
			return empty;
		return (*buffer)[static_cast<std::size_t>(channel)];
	}


	const AudioTag& XwaxPlayComponentInstance::getTag() const
	{
		static const AudioTag empty{ std::string() };
		return mTrack != nullptr ? mTrack->getTag() : empty;
	}


	uint64_t XwaxPlayComponentInstance::getTrackLength() const
	{
		const MultiSampleBuffer* buffer = mBuffer != nullptr ? mBuffer->getBuffer() : nullptr;
		return buffer != nullptr ? static_cast<uint64_t>(buffer->getSize()) : 0;
	}


	// --- Transport ---

	void XwaxPlayComponentInstance::play() { mPlayer->play(); }
	void XwaxPlayComponentInstance::stop() { mPlayer->stop(); }
	bool XwaxPlayComponentInstance::getPlaying() const { return mPlayer->getPlaying(); }


	void XwaxPlayComponentInstance::setMode(ETimecodeMode mode)
	{
		mMode = mode;
		switch (mode)
		{
		case ETimecodeMode::PassThrough:
			// PassThrough mutes and stops the player before the controller opens its thru gains,
			// so only the input is heard; Timecode reverses this and starts the player.
			setOutputGains(0.0f);
			stop();
			mController->setMode(ETimecodeMode::PassThrough);
			break;
		case ETimecodeMode::Timecode:
			setOutputGains(mOutputGain);
			play();
			mController->setMode(ETimecodeMode::Timecode);
			break;
		default:
			break;
		}
	}


	bool XwaxPlayComponentInstance::isControlled() const
	{
		// Steering counts only when the mode is Timecode and the controller's steering is enabled.
		return mMode == ETimecodeMode::Timecode && mController->getEnabled();
	}


	void XwaxPlayComponentInstance::setOutputGain(float gain)
	{
		mOutputGain = gain;
		// Outside Timecode the gain is only stored, and it takes effect when setMode(Timecode)
		// runs.
		if (mMode == ETimecodeMode::Timecode)
			setOutputGains(gain);
	}


	// --- Positions ---

	uint64_t XwaxPlayComponentInstance::toSamples(double seconds, double rate, uint64_t max)
	{
		const double samples = seconds * rate;
		if (!(samples > 0.0))	// negative, zero or NaN
			return 0;
		if (samples >= static_cast<double>(max))	// also +inf
			return max;
		// The fraction is truncated; for example, 2.5 s at 44100 Hz gives 110250.
		return static_cast<uint64_t>(samples);
	}


	double XwaxPlayComponentInstance::getPosition() const
	{
		// Without a track, or with a rate that is not positive (including NaN), the position reads
		// 0.
		if (mBuffer == nullptr || !(mBuffer->mSampleRate > 0.0f))
			return 0.0;
		const double position = mPlayer->getPosition();
		// The position is clamped into [0, track length] samples before conversion, so for example
		// -300 reads as 0 s.
		const double clamped = position > 0.0 ? std::min(position, static_cast<double>(getTrackLength())) : 0.0;
		return clamped / static_cast<double>(mBuffer->mSampleRate);
	}


	uint64_t XwaxPlayComponentInstance::getSamplePosition() const
	{
		const double position = mPlayer->getPosition();
		const double clamped = position > 0.0 ? std::min(position, static_cast<double>(getTrackLength())) : 0.0;
		return static_cast<uint64_t>(clamped);
	}


	void XwaxPlayComponentInstance::setPosition(double seconds)
	{
		const double rate = mBuffer != nullptr ? static_cast<double>(mBuffer->mSampleRate) : 0.0;
		const uint64_t length = getTrackLength();
		// The target is clamped to the last sample rather than the length; an empty or missing
		// track gives 0, and rate 0 also makes toSamples return 0.
		const uint64_t last = length > 0 ? length - 1 : 0;
		setSamplePosition(toSamples(seconds, rate, last));
	}


	void XwaxPlayComponentInstance::setSamplePosition(uint64_t samples)
	{
		mPlayer->overridePosition(static_cast<double>(samples));
	}


	float XwaxPlayComponentInstance::getSpeed() const { return mPlayer->getSpeed(); }
	float XwaxPlayComponentInstance::getTempo() const { return mPlayer->getTempo(); }
	// Pitch goes back to the last stable readout, not to 1.
	void XwaxPlayComponentInstance::resetPitch() { mPlayer->setPitch(mStablePitch); }


	void XwaxPlayComponentInstance::loop(double seconds)
	{
		// Loops shorter than a sample, negative or not finite end the loop.
		const double samples = std::isfinite(seconds) && seconds > 0.0 ? seconds * static_cast<double>(getNodeManager().getSampleRate()) : 0.0;
		mPlayer->loop(samples);
	}


	bool XwaxPlayComponentInstance::getLooping() const { return mPlayer->getLooping(); }


	// --- Tempo ---

	float XwaxPlayComponentInstance::getTrackBPM() const
	{
		if (mTrack == nullptr)
			return 0.0f;
		const float estimated = mTrack->getEstimatedBPM();
		if (isZero(estimated))
			return 0.0f;
		// For example, an estimate of 87.4 at x3/2 gives 131.1, which rounds to 131.
		return roundBPM(estimated * XwaxPlayComponent::toFactor(mBPMScale));
	}


	bool XwaxPlayComponentInstance::hasTrackBPM() const
	{
		return !isZero(getTrackBPM());
	}


	float XwaxPlayComponentInstance::getCurrentBPM() const
	{
		// For example, track BPM 120, tempo 1.05 and stable pitch 1.0 give 126.
		return getTrackBPM() * getTempo() * mStablePitch;
	}


	void XwaxPlayComponentInstance::applyTempo(float tempo)
	{
		// This catches divisions by a zero track BPM, such as setBPMScale on a track without an
		// estimate, which give inf or NaN.
		if (std::isfinite(tempo))
			mPlayer->setTempo(tempo);
	}


	bool XwaxPlayComponentInstance::lock(float bpm)
	{
		const float current = getCurrentBPM();
		// A mismatch over 0.5 BPM only warns; the lock is taken anyway and the tempo is left as it
		// is.
		if (std::fabs(current - bpm) > 0.5f)
			Logger::warn("Requested BPM of '%.2f' different from current BPM of '%.2f'", static_cast<double>(bpm), static_cast<double>(current));
		mLockedBPM = bpm;
		Logger::info("Locked tempo to '%.2f' BPM, current tempo '%.2f'", static_cast<double>(mLockedBPM), static_cast<double>(current));
		return true;
	}


	void XwaxPlayComponentInstance::unlock()
	{
		mPlayer->setTempo(1.0f);
		mLockedBPM = 0.0f;
	}


	void XwaxPlayComponentInstance::setBPMScale(EBPMScale scale)
	{
		mBPMScale = scale;
		// While locked, a scale change retimes the tempo so the rescaled track BPM still meets the
		// lock; for example, an estimate of 64 moved to Double gives 128 and a tempo of 1 for a
		// 128 lock.
		if (!isZero(mLockedBPM))
			applyTempo(mLockedBPM / getTrackBPM());
	}


	void XwaxPlayComponentInstance::zeroBPM(float bpm)
	{
		const float current = getCurrentBPM();
		const float estimated = mTrack != nullptr ? mTrack->getEstimatedBPM() : 0.0f;
		if (isZero(estimated) || isZero(current))
		{
			Logger::warn("Unable to zero BPM, current BPM is invalid or file BPM is unavailable");
			return;
		}

		const float factor = XwaxPlayComponent::toFactor(mBPMScale);
		// The tolerance scales with the factor; for example, it is 2 BPM at Double.
		if (std::fabs(current - bpm) > factor)
			Logger::warn("Requested BPM of '%.2f' different from current BPM of '%.2f'", static_cast<double>(bpm), static_cast<double>(current));

		// The tempo makes the rounded scaled estimate reach bpm, and an existing lock moves to the
		// new value.
		applyTempo(bpm / roundBPM(factor * estimated));
		if (!isZero(mLockedBPM))
			mLockedBPM = bpm;
	}


	// --- Pitch readout ---

	void XwaxPlayComponentInstance::update(double deltaTime)
	{
		float pitch = mPlayer->getPitch();
		// A pitch within one ulp of zero becomes exactly 0, so it is averaged as a stop.
		if (isZero(pitch))
			pitch = 0.0f;
		const float average = updateRollingPitch(pitch, deltaTime);

		// While the window is calibrating the average is 0, so any pitch more than 0.01 away from
		// it resets the stable timer.
		if (std::fabs(pitch - average) > stableDeviation)
		{
			mStableTime = 0.0;
			return;
		}
		mStableTime += deltaTime;
		// After more than 0.15 s within 0.01 of the average, the average becomes the readout if it
		// is above 0.01; the timer restarts either way.
		if (mStableTime > stableDuration)
		{
			mStableTime = 0.0;
			if (average > minimumStablePitch)
				mStablePitch = average;
		}
	}


	float XwaxPlayComponentInstance::updateRollingPitch(float pitch, double deltaTime)
	{
		// A window size of 0 means calibrating: each frame is stored until more than 0.4 s has
		// passed, and the stored count then fixes the size, roughly 24 at 60 frames per second.
		if (mWindowSize == 0)
		{
			mCalibrationTime += deltaTime;
			// The empty test stops a long first frame from fixing a window of size zero, which the
			// modulo below would divide by.
			if (!(mCalibrationTime > calibrationDuration) || mPitchWindow.empty())
			{
				// Capacity grows in steps of 150 rather than by the vector's own growth.
				if (mPitchWindow.size() == mPitchWindow.capacity())
					mPitchWindow.reserve(mPitchWindow.capacity() + windowGrowth);
				mPitchWindow.push_back(pitch);
				mWindowSum += pitch;
				++mWriteCount;
				return 0.0f;
			}
			mCalibrationTime = 0.0;
			mWindowSize = mPitchWindow.size();
		}

		// Once sized, the window works as a ring and the oldest entry leaves the running sum; for
		// example, with size 24, write 30 overwrites slot 6.
		const std::size_t index = static_cast<std::size_t>(mWriteCount % mWindowSize);
		++mWriteCount;
		mWindowSum = mWindowSum - mPitchWindow[index] + pitch;
		mPitchWindow[index] = pitch;
		// The sum is kept in double and updated incrementally, so each frame costs constant time
		// whatever the window size.
		return static_cast<float>(mWindowSum / static_cast<double>(mWindowSize));
	}
}

/*
 * Registers the timecode input component with RTTR and implements its instance, which turns a
 * stereo audio input into steering for the track player. init checks the routing, creates two RIAA
 * filter nodes and two peak meters, then calls createGraph. createGraph wires the routed channels
 * through the RIAA nodes into a timecode decoder, a control player node and two thru gains, and
 * those gains are the component's outputs. update pulls the decoded time, pitch and validity once
 * per frame, and the setters forward mode, speed, control type and player to the nodes.
 * setInputSource ties the RIAA nodes, the sound card's capture gain and the boosted input gain
 * together, so it runs after the graph exists.
 */
#include "module/audio/xwaxcontrolcomponent.h"

#include "platform/audio/nodemanager.h"
#include "platform/core/core.h"
#include "platform/core/entity.h"
#include "platform/core/logger.h"
#include "platform/core/syscall.h"
#include "module/device/moxelpreviewservice.h"
#include "module/framework/errorstate.h"
#include "module/framework/stringutils.h"
#include "platform/rtti/rtti.h"
#include "module/skevmoxelpreview.h"

SKEV_MODULE_DESCRIPTION(&skevmoxelpreview_mod_descriptor)

RTTR_REGISTRATION
{
	using namespace skev;
	using namespace skev::rtti;

	rttr::registration::enumeration<EInputSource>("skev::EInputSource")
	(
		rttr::value("Phono", EInputSource::Phono),
		rttr::value("Line", EInputSource::Line)
	);

	// Only Input and RIAAFilter are flagged Required, and init still checks both for null before
	// it uses them.
	SKEV_CLASS(audio::XwaxControlComponent, "skev::audio::XwaxControlComponent")
		.constructor<>()(rttr::policy::ctor::as_raw_ptr)
		.property("Enabled", &audio::XwaxControlComponent::mEnabled)(flags(EPropertyMetaData::Default))
		.property("Input", &audio::XwaxControlComponent::mInput)(flags(EPropertyMetaData::Required))
		.property("ChannelRouting", &audio::XwaxControlComponent::mChannelRouting)(flags(EPropertyMetaData::Default))
		.property("Control", &audio::XwaxControlComponent::mControl)(flags(EPropertyMetaData::Default))
		.property("RPM", &audio::XwaxControlComponent::mRPM)(flags(EPropertyMetaData::Default))
		.property("InputSource", &audio::XwaxControlComponent::mInputSource)(flags(EPropertyMetaData::Default))
		.property("RIAAFilter", &audio::XwaxControlComponent::mRIAAFilter)(flags(EPropertyMetaData::Required));

	SKEV_CLASS(audio::XwaxControlComponentInstance, "skev::audio::XwaxControlComponentInstance")
		.constructor<EntityInstance&, Component&>()(rttr::policy::ctor::as_raw_ptr);
}

namespace skev::audio
{
	// Used both when createGraph builds the decoder and by setRPM, so a rebuilt decoder and a live
	// speed change get the same factor.
	float toReferenceSpeed(ETimeCodeSpeed speed)
	{
		switch (speed)
		{
			case ETimeCodeSpeed::RPM33: return 1.0f;
			case ETimeCodeSpeed::RPM45: return 1.350135f;
			case ETimeCodeSpeed::RPM78: return 2.3402338f;
		}
		return 1.0f;
	}


	// mInput is bound to the resource's Input property by member pointer, and init treats a null
	// result as a missing input.
	XwaxControlComponentInstance::XwaxControlComponentInstance(EntityInstance& entity, Component& resource) :
		AudioComponentBaseInstance(entity, resource), mInput(this, &XwaxControlComponent::mInput)
	{
	}


	XwaxControlComponentInstance::~XwaxControlComponentInstance()
	{
		// Downstream first, so the control node (which reads the decoder) goes before the decoder.
		mOutputMeter.enqueueForDeletion();
		mInputMeter.enqueueForDeletion();
		mRIAARight.enqueueForDeletion();
		mRIAALeft.enqueueForDeletion();
		mThruGainRight.enqueueForDeletion();
		mThruGainLeft.enqueueForDeletion();
		mControlNode.enqueueForDeletion();
		mDecoder.enqueueForDeletion();
	}


	// --- Graph ---

	bool XwaxControlComponentInstance::init(utility::ErrorState& errorState)
	{
		const XwaxControlComponent* resource = getComponent<XwaxControlComponent>();
		// This fails before any node is created, so every SafeOwner is still empty.
		if (!errorState.check(mInput.get() != nullptr, "%s: no audio input", resource->mID.c_str()))
			return false;

		const int channelCount = mInput->getChannelCount();
		// More than two channels is accepted, and the routing then picks any two of them; for
		// example, a 4-channel input allows routing {2, 3}.
		if (!errorState.check(channelCount >= 2, "Input must be stereo and have 2 channels, got %d instead", channelCount))
			return false;

		MoxelPreviewService* service = getEntityInstance()->getCore()->getService<MoxelPreviewService>();
		mChannelRouting = resource->mChannelRouting;
		// The swap applies to this copy only and happens before validation, so getChannelRouting
		// reports the swapped values; for example, {0, 1} becomes {1, 0}.
		if (service->getFlipInput())
			std::swap(mChannelRouting[0], mChannelRouting[1]);

		// The input looks its channels up without a bounds test: every channel is checked here.
		for (std::size_t path = 0; path < mChannelRouting.size(); ++path)
		{
			const int channel = mChannelRouting[path];
			// With two entries only the second is compared, against the first; for example, {1, 1}
			// fails at path 1.
			if (!errorState.check(path == 0 || channel != mChannelRouting[0], "Duplicate channel assignment, %d", channel))
				return false;
			// The count test runs before the sign test, so {0, 5} on a stereo input reports the
			// channel count, while {0, -1} reaches the negative check.
			if (!errorState.check(channel < channelCount, "Channel %d exceeds input channel count of %d", channel, channelCount))
				return false;
			if (!errorState.check(channel >= 0, "Channel %d is negative: input channels count from 0", channel))
				return false;
		}

		NodeManager& nodeManager = getNodeManager();
		// The chain is called twice below, giving one filter node for the left path and one for
		// the right.
		mRIAAChain = resource->mRIAAFilter.get();
		if (!errorState.check(mRIAAChain != nullptr, "%s: no RIAA filter", resource->mID.c_str()))
			return false;
		mRIAALeft = mRIAAChain->createNode(nodeManager, errorState);
		if (!mRIAALeft)
			return false;
		mRIAARight = mRIAAChain->createNode(nodeManager, errorState);
		if (!mRIAARight)
			return false;

		// Phono gain and boost are read from the service once, and later setInputSource calls
		// reuse these cached values.
		mPhonoGain = service->getPhonoGain();
		mPhonoBoost = service->getPhonoBoostLevel();
		mRecordSpeed = resource->mRPM;
		mControlType = resource->mControl;

		// The meters are made here rather than in createGraph, so a rebuild keeps them and only
		// reconnects their inputs.
		mInputMeter = nodeManager.makeSafe<LevelMeterNode>(nodeManager, 20.0f, true);
		mInputMeter->setType(LevelMeterNode::Peak);
		mOutputMeter = nodeManager.makeSafe<LevelMeterNode>(nodeManager, 20.0f, true);
		mOutputMeter->setType(LevelMeterNode::Peak);

		// This must come after the RIAA and meter nodes exist, because createGraph dereferences
		// all four.
		createGraph(resource->mEnabled);

		// The input's current gain is taken as the unboosted base; setInputSource then reapplies
		// it, so for phono a gain of 1.0 with boost 2.0 is sent as 2.0.
		mInputGain = mInput->getGain();
		setInputSource(resource->mInputSource);

		// Seeds the pass-through memory from the state the graph was built with, so a Timecode
		// mode before any PassThrough restores the resource's Enabled value.
		mEnabledMemory = mControlNode->isEnabled();
		return true;
	}


	void XwaxControlComponentInstance::createGraph(bool enabled)
	{
		// A rebuild hands the old steering over downstream first: the old control node
		// reads the old decoder until it leaves the graph, and goes before the decoder.
		mThruGainRight = SafeOwner<GainNode>();
		mThruGainLeft = SafeOwner<GainNode>();
		mControlNode = SafeOwner<XwaxControlPlayerNode>();
		mDecoder = SafeOwner<TimecoderNode>();

		NodeManager& nodeManager = getNodeManager();
		mRIAALeft->audioInput.connect(mInput->getOutputForChannel(mChannelRouting[0]));
		mRIAARight->audioInput.connect(mInput->getOutputForChannel(mChannelRouting[1]));

		// setRPM stores mRecordSpeed, so a speed change survives a rebuild. setControl changes
		// only the live decoder, so a rebuild goes back to mControlType from init.
		mDecoder = nodeManager.makeSafe<TimecoderNode>(nodeManager, toReferenceSpeed(mRecordSpeed), mControlType);
		mDecoder->audioInputLeft.connect(mRIAALeft->audioOutput);
		mDecoder->audioInputRight.connect(mRIAARight->audioOutput);

		mControlNode = nodeManager.makeSafe<XwaxControlPlayerNode>(nodeManager, mDecoder.get(), enabled);
		mControlNode->audioInputLeft.connect(mDecoder->audioOutputLeft);
		mControlNode->audioInputRight.connect(mDecoder->audioOutputRight);
		// mPlayer stays empty until setPlayer is called; after that, every rebuild passes the same
		// player to the new control node.
		if (mPlayer.getOwnerData() != nullptr)
			mControlNode->setPlayer(mPlayer);

		// The thru gains start open at 1.0 until setMode(Timecode) closes them.
		mThruGainLeft = nodeManager.makeSafe<GainNode>(nodeManager, 1.0f);
		mThruGainLeft->audioInput.connect(mControlNode->audioOutputLeft);
		mThruGainRight = nodeManager.makeSafe<GainNode>(nodeManager, 1.0f);
		mThruGainRight->audioInput.connect(mControlNode->audioOutputRight);

		// Both meters see only the left side: the input meter reads after the RIAA filter, and the
		// output meter after the left thru gain.
		mInputMeter->input.connect(mRIAALeft->audioOutput);
		mOutputMeter->input.connect(mThruGainLeft->audioOutput);
	}


	void XwaxControlComponentInstance::update(double deltaTime)
	{
		(void)deltaTime;
		// Before the graph exists, mDecoder is empty and the last decoded values stay unchanged.
		if (mDecoder)
			mDecoder->consumeTimeAndPitch(mTimecodeTime, mTimecodePitch, mTimecodeValid);
	}


	OutputPin& XwaxControlComponentInstance::getOutputForChannel(int channel)
	{
		// Any channel other than 0, including negative or too-large values, yields the right
		// output.
		return channel == 0 ? mThruGainLeft->audioOutput : mThruGainRight->audioOutput;
	}


	// --- Steering ---

	void XwaxControlComponentInstance::setPlayer(const SafePtr<XwaxBufferPlayerNode>& player)
	{
		// The player is stored so createGraph can hand it to a rebuilt control node; when called
		// before the graph exists, only this stored copy takes effect.
		mPlayer = player;
		if (mControlNode)
			mControlNode->setPlayer(player);
	}


	// mEnabledMemory is not updated here, so a setEnabled made during PassThrough is overridden
	// when Timecode restores the remembered state.
	void XwaxControlComponentInstance::setEnabled(bool enabled)
	{
		if (mControlNode)
			mControlNode->setEnabled(enabled);
	}


	bool XwaxControlComponentInstance::getEnabled() const
	{
		return mControlNode && mControlNode->isEnabled();
	}


	// Calling PassThrough twice stores false the second time, since steering is already off by
	// then, so the Timecode that follows leaves steering off.
	void XwaxControlComponentInstance::setMode(ETimecodeMode mode)
	{
		if (!mControlNode)
			return;
		switch (mode)
		{
			case ETimecodeMode::PassThrough:
				mEnabledMemory = mControlNode->isEnabled();
				mControlNode->setEnabled(false);
				mThruGainLeft->setGain(1.0f, 1.0f);
				mThruGainRight->setGain(1.0f, 1.0f);
				break;
			case ETimecodeMode::Timecode:
				mControlNode->setEnabled(mEnabledMemory);
				mThruGainLeft->setGain(0.0f, 1.0f);
				mThruGainRight->setGain(0.0f, 1.0f);
				break;
		}
	}


	void XwaxControlComponentInstance::setControl(ETimecodeContol control)
	{
		if (mDecoder)
			mDecoder->changeControl(control);
	}


	ETimecodeContol XwaxControlComponentInstance::getControl() const
	{
		// Without a decoder the stored mControlType is returned. After setControl the two values
		// can differ, because mControlType is not updated.
		return mDecoder ? mDecoder->getControl() : mControlType;
	}


	void XwaxControlComponentInstance::setRPM(ETimeCodeSpeed speed)
	{
		// The speed is stored even before the decoder exists, so createGraph builds the decoder at
		// this speed.
		mRecordSpeed = speed;
		if (mDecoder)
			mDecoder->changeReferenceSpeed(toReferenceSpeed(speed));
	}


	// --- Input ---

	void XwaxControlComponentInstance::setInputGain(float gain)
	{
		// The base gain is kept unboosted so that switching source applies the right factor; for
		// example, gain 0.5 with boost 4 sends 2.0 for phono and 0.5 for line.
		mInputGain = gain;
		if (mInput)
			mInput->setGain(mInputSource == EInputSource::Phono ? gain * mPhonoBoost : gain);
	}


	std::vector<std::string> XwaxControlComponentInstance::mixerCommand(int gainDb)
	{
		// Each argument is its own vector entry, so the gain text needs no quoting; for example,
		// 36 gives the arguments amixer, sset, ADC and 36db.
		return { "amixer", "sset", "ADC", utility::stringFormat("%ddb", gainDb) };
	}


	void XwaxControlComponentInstance::setInputSource(EInputSource source)
	{
		mInputSource = source;
		const bool phono = source == EInputSource::Phono;
		if (mRIAALeft)
			mRIAALeft->setEnabled(phono);
		if (mRIAARight)
			mRIAARight->setEnabled(phono);

		// Line always requests 0 dB, while phono requests the device setting cached at init.
		const int gain = phono ? mPhonoGain : 0;
		const std::vector<std::string> command = mixerCommand(gain);
		// This string is only for the logs; the command itself runs from the argument vector.
		const std::string commandLine = utility::stringFormat("amixer sset ADC %ddb", gain);
		Logger::info("Set ALSA ADC gain with command: %s", commandLine.c_str());

		// Run without a shell; the device carries on without the capture gain when it fails.
		std::string output;
		// A nonzero status is only logged, and the RIAA switch above and the gain below still take
		// effect.
		const int status = skev::utility::syscall(command, output, utility::RunLimits { mixerLimit, 0 });
		if (status != 0)
		{
			Logger::error("Unable to apply ALSA ADC gain");
			Logger::error("%s: %s%s%s", commandLine.c_str(), utility::describeStatus(status).c_str(),
				output.empty() ? "" : ": ", output.c_str());
		}

		// This is reapplied last so the boost matches the source just set; for example, switching
		// from Line to Phono multiplies the stored gain by mPhonoBoost.
		setInputGain(mInputGain);
	}
}

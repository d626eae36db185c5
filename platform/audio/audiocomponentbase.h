#pragma once
// Bases of the components that build audio graphs, and the face through
// which a component offers its output channels to the rest of the graph.

#include "platform/audio/audiopin.h"

#include "platform/core/component.h"

namespace skev::audio
{
	class NodeManager;

	// The output channels of a component's graph (main thread).
	class IMultiChannelOutput
	{
	public:
		virtual ~IMultiChannelOutput() = default;
		virtual int getChannelCount() const = 0;
		// The output pin of a channel; callers stay below getChannelCount().
		virtual OutputPin& getOutputForChannel(int channel) = 0;
	};

	class AudioComponentBase : public Component
	{
		RTTR_ENABLE(Component)
	};

	class AudioComponentBaseInstance : public ComponentInstance
	{
		RTTR_ENABLE(ComponentInstance)
	public:
		AudioComponentBaseInstance(EntityInstance& entity, Component& resource);

		// The audio service's node manager.
		NodeManager& getNodeManager();

	private:
		NodeManager* mNodeManager = nullptr;
	};
}

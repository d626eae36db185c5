#pragma once
// The scene service keeps the scenes that are loaded. Main thread only.

#include "platform/core/service.h"

#include <vector>

namespace skev
{
	class Scene;
	class SceneService;

	class SceneServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;
	};

	class SceneService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit SceneService(ServiceConfiguration* configuration);

		// The loaded scenes, in init order.
		const std::vector<Scene*>& getScenes() const { return mScenes; }

	private:
		friend class Scene;
		void addScene(Scene& scene);
		void removeScene(Scene& scene);
		std::vector<Scene*> mScenes;
	};
}

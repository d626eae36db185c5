#pragma once
// The GUI service: owns the immediate-mode GUI context of the touch screen.
// For now it only takes its place among the services, so that services that
// depend on it (the module's own) start after it; drawing comes with the
// render layer.

#include "platform/core/service.h"

namespace skev
{
	class IMGuiService;

	class IMGuiServiceConfiguration : public ServiceConfiguration
	{
		RTTR_ENABLE(ServiceConfiguration)
	public:
		rttr::type getServiceType() const override;
	};


	class IMGuiService : public Service
	{
		RTTR_ENABLE(Service)
	public:
		explicit IMGuiService(ServiceConfiguration* configuration);
	};
}

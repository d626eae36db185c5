#include "platform/xwax/timecodeenums.h"

#include "platform/rtti/rtti.h"

RTTR_REGISTRATION
{
	using namespace rttr;
	registration::enumeration<skev::audio::ETimecodeContol>("skev::audio::ETimecodeContol")
	(
		value("Moxel 1 kHz", skev::audio::ETimecodeContol::Moxel1k)
	);
	registration::enumeration<skev::audio::ETimeCodeSpeed>("skev::audio::ETimeCodeSpeed")
	(
		value("33 RPM", skev::audio::ETimeCodeSpeed::RPM33),
		value("45 RPM", skev::audio::ETimeCodeSpeed::RPM45),
		value("78 RPM", skev::audio::ETimeCodeSpeed::RPM78)
	);
	registration::enumeration<skev::audio::ETimecodeMode>("skev::audio::ETimecodeMode")
	(
		value("PassThrough", skev::audio::ETimecodeMode::PassThrough),
		value("Timecode", skev::audio::ETimecodeMode::Timecode)
	);
}

namespace skev::audio
{
	namespace
	{
		// Names ordered by value, so that an index into the list is the value.
		template <typename E>
		std::vector<std::string> namesOf()
		{
			const rttr::enumeration enumeration = rttr::type::get<E>().get_enumeration();
			std::vector<std::string> names;
			for (const rttr::string_view& name : enumeration.get_names())
			{
				const auto value = static_cast<size_t>(enumeration.name_to_value(name).template get_value<E>());
				if (names.size() <= value)
					names.resize(value + 1);
				names[value] = std::string(name.data(), name.size());
			}
			return names;
		}
	}


	const std::vector<std::string>& tcRPMtoList()
	{
		static const std::vector<std::string> names = namesOf<ETimeCodeSpeed>();
		return names;
	}


	const std::vector<std::string>& tcControlToList()
	{
		static const std::vector<std::string> names = namesOf<ETimecodeContol>();
		return names;
	}
}

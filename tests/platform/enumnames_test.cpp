// Option lists from reflected enums: names indexed by value whatever the
// registration order, gaps left empty, negative values left out. The real
// lists are pinned by the tests of their owners.

#include "platform/rtti/enumnames.h"

#include <rttr/registration>

#include <gtest/gtest.h>

namespace entest
{
	enum class EShuffled : uint8_t { Zero = 0, One = 1, Two = 2, Three = 3 };
	enum class EGapped : int8_t { Below = -1, Zero = 0, Two = 2 };
	enum class EUnregistered : uint8_t { Zero = 0 };
}

RTTR_REGISTRATION
{
	using entest::EShuffled;
	rttr::registration::enumeration<EShuffled>("entest::EShuffled")
	(
		rttr::value("three", EShuffled::Three),
		rttr::value("one", EShuffled::One),
		rttr::value("zero", EShuffled::Zero),
		rttr::value("two", EShuffled::Two)
	);

	using entest::EGapped;
	rttr::registration::enumeration<EGapped>("entest::EGapped")
	(
		rttr::value("two", EGapped::Two),
		rttr::value("below", EGapped::Below),
		rttr::value("zero", EGapped::Zero)
	);
}

using skev::rtti::getEnumNamesByValue;
using Names = std::vector<std::string>;


TEST(EnumNames, IndexedByValueWhateverTheRegistrationOrder)
{
	EXPECT_EQ(getEnumNamesByValue<entest::EShuffled>(), (Names{ "zero", "one", "two", "three" }));
	EXPECT_EQ(getEnumNamesByValue(rttr::type::get<entest::EShuffled>()), getEnumNamesByValue<entest::EShuffled>());

	// A value without a name keeps its place empty; a negative one has no place.
	EXPECT_EQ(getEnumNamesByValue<entest::EGapped>(), (Names{ "zero", "", "two" }));

	EXPECT_TRUE(getEnumNamesByValue<entest::EUnregistered>().empty());
	EXPECT_TRUE(getEnumNamesByValue<int>().empty());
	EXPECT_TRUE(getEnumNamesByValue(rttr::type::get_by_name("no such type")).empty());
}


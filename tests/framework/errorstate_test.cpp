/*
 * Checks how ErrorState formats and stacks its messages.
 */
#include "module/framework/errorstate.h"

#include <gtest/gtest.h>

using skev::utility::ErrorState;

TEST(ErrorState, RendersOutermostFirst)
{
	ErrorState error;
	EXPECT_EQ(error.toString(), "");
	error.addError("a");
	EXPECT_EQ(error.toString(), "a");
	error.addError("b %d", 2);
	error.addError("c%%");
	// The last error added leads, then a colon, then each earlier one on its own tab-indented
	// line, newest first; %% in a format yields one %.
	EXPECT_EQ(error.toString(), "c%:\n\tb 2\n\ta");
}

TEST(ErrorState, CheckAppendsOnlyOnFalse)
{
	ErrorState error;
	EXPECT_TRUE(error.check(true, "x %d", 5));
	EXPECT_TRUE(error.getErrors().empty());
	EXPECT_FALSE(error.check(false, "x %d", 5));
	ASSERT_EQ(error.getErrors().size(), 1u);
	EXPECT_EQ(error.getErrors()[0], "x 5");
}

#pragma once
// Small SDL helpers of the render layer.

namespace skev::SDL
{
	// Hides the mouse pointer on the device's touch screen. Does nothing
	// while SDL's video subsystem is not running (headless runs, tests).
	void hideCursor();
}

// Input: SDL's events become ours, the input service queues and routes them
// through the default router to the pointer input components of a scene
// loaded from a data file.

#include "tests/support/displayfixtures.h"

#include "platform/input/inputcomponent.h"
#include "platform/input/inputservice.h"
#include "platform/input/sdleventconverter.h"
#include "platform/render/renderwindow.h"
#include "platform/scene/scene.h"
#include "platform/scene/sceneservice.h"

#include <SDL.h>
#include <gtest/gtest.h>

using namespace skev;
using namespace skev::test;

namespace
{
	// Records what reaches one pointer input component, as "entity:kind x,y".
	class PointerLog
	{
	public:
		void listen(PointerInputComponentInstance& pointer, const std::string& name)
		{
			auto press = std::make_unique<Slot<const PointerPressEvent&>>([this, name](const PointerPressEvent& e) { add(name, "press", e); });
			auto move = std::make_unique<Slot<const PointerMoveEvent&>>([this, name](const PointerMoveEvent& e) { add(name, "move", e); });
			auto release = std::make_unique<Slot<const PointerReleaseEvent&>>([this, name](const PointerReleaseEvent& e) { add(name, "release", e); });
			pointer.pressed.connect(*press);
			pointer.moved.connect(*move);
			pointer.released.connect(*release);
			mPress.push_back(std::move(press));
			mMove.push_back(std::move(move));
			mRelease.push_back(std::move(release));
		}

		// The lines in the order the component's signals fired, across all listened components,
		// such as "First:press 1,2".
		std::vector<std::string> mLines;

	private:
		// Builds one line from the entity name, the event kind and the pointer position: a press
		// at (1, 2) seen by "Second" gives "Second:press 1,2".
		void add(const std::string& name, const char* kind, const PointerEvent& event)
		{
			mLines.push_back(name + ":" + kind + " " + std::to_string(event.mX) + "," + std::to_string(event.mY));
		}
		std::vector<std::unique_ptr<Slot<const PointerPressEvent&>>> mPress;
		std::vector<std::unique_ptr<Slot<const PointerMoveEvent&>>> mMove;
		std::vector<std::unique_ptr<Slot<const PointerReleaseEvent&>>> mRelease;
	};

	// A scene of two entities with pointer input, the second with a child that has one too.
	const char* sceneData = R"(
		{ "Type": "skev::Entity", "mID": "Child", "Components": [ { "Type": "skev::PointerInputComponent", "mID": "ChildPointer" } ] },
		{ "Type": "skev::Entity", "mID": "First", "Components": [ { "Type": "skev::PointerInputComponent", "mID": "FirstPointer" } ] },
		{ "Type": "skev::Entity", "mID": "Second", "Components": [ { "Type": "skev::PointerInputComponent", "mID": "SecondPointer" } ],
		  "Children": [ "Child" ] },
		{ "Type": "skev::Entity", "mID": "Outside", "Components": [ { "Type": "skev::PointerInputComponent", "mID": "OutsidePointer" } ] },
		{ "Type": "skev::Scene", "mID": "Scene", "Entities": [ "First", "Second" ] })";

	// Builds a zeroed SDL mouse button event for window 3, so the converted event's mWindow is
	// checked against that 3. The button defaults to the left one.
	SDL_Event mouseButton(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT)
	{
		SDL_Event event = {};
		event.type = type;
		event.button.windowID = 3;
		event.button.button = button;
		event.button.x = x;
		event.button.y = y;
		return event;
	}
}

TEST(SDLEventConverter, TurnsSDLEventsIntoOurs)
{
	// A left button down at (10, 20) must become a PointerPressEvent that keeps the position, the
	// window number and the button.
	InputEventPtr press = sdl::toInputEvent(mouseButton(SDL_MOUSEBUTTONDOWN, 10, 20));
	ASSERT_NE(press, nullptr);
	ASSERT_TRUE(press->get_type() == rttr::type::get<PointerPressEvent>());
	const auto& click = static_cast<const PointerPressEvent&>(*press);
	EXPECT_EQ(click.mX, 10);
	EXPECT_EQ(click.mY, 20);
	EXPECT_EQ(click.mWindow, 3);
	EXPECT_EQ(click.mButton, EPointerButton::Left);

	InputEventPtr release = sdl::toInputEvent(mouseButton(SDL_MOUSEBUTTONUP, 1, 2, SDL_BUTTON_RIGHT));
	ASSERT_TRUE(release != nullptr && release->get_type() == rttr::type::get<PointerReleaseEvent>());
	EXPECT_EQ(static_cast<const PointerReleaseEvent&>(*release).mButton, EPointerButton::Right);

	// The relative motion (-1, 2) must reach mRelX and mRelY unchanged, apart from the absolute
	// position.
	SDL_Event motion = {};
	motion.type = SDL_MOUSEMOTION;
	motion.motion.x = 5;
	motion.motion.y = 6;
	motion.motion.xrel = -1;
	motion.motion.yrel = 2;
	InputEventPtr move = sdl::toInputEvent(motion);
	ASSERT_TRUE(move != nullptr && move->get_type() == rttr::type::get<PointerMoveEvent>());
	EXPECT_EQ(static_cast<const PointerMoveEvent&>(*move).mRelX, -1);
	EXPECT_EQ(static_cast<const PointerMoveEvent&>(*move).mRelY, 2);

	// Keys by their position on the keyboard: F6 is code 63.
	struct KeyCase { SDL_Scancode mScancode; EKeyCode mKey; };
	// The last two scancodes have no key of ours. They still convert to a KeyPressEvent, with
	// EKeyCode::Unknown rather than a null event.
	for (const KeyCase& c : { KeyCase { SDL_SCANCODE_F6, EKeyCode::F6 }, KeyCase { SDL_SCANCODE_A, EKeyCode::A },
							  KeyCase { SDL_SCANCODE_RETURN, EKeyCode::Return }, KeyCase { SDL_SCANCODE_RSHIFT, EKeyCode::RightShift },
							  KeyCase { SDL_SCANCODE_NONUSHASH, EKeyCode::Unknown }, KeyCase { SDL_SCANCODE_KP_1, EKeyCode::Unknown } })
	{
		SDL_Event key = {};
		key.type = SDL_KEYDOWN;
		key.key.keysym.scancode = c.mScancode;
		InputEventPtr converted = sdl::toInputEvent(key);
		ASSERT_TRUE(converted != nullptr && converted->get_type() == rttr::type::get<KeyPressEvent>());
		EXPECT_EQ(static_cast<const KeyPressEvent&>(*converted).mKey, c.mKey) << c.mScancode;
	}
	EXPECT_EQ(static_cast<int>(EKeyCode::F6), 63);

	// A held key: SDL marks its auto-repeated presses, and so do we.
	for (const Uint8 repeat : { Uint8(0), Uint8(1) })
	{
		// SDL's repeat byte becomes the bool mRepeat: 0 gives false and 1 gives true. The key and
		// window number 2 are carried over in both cases.
		SDL_Event key = {};
		key.type = SDL_KEYDOWN;
		key.key.windowID = 2;
		key.key.repeat = repeat;
		key.key.keysym.scancode = SDL_SCANCODE_F6;
		InputEventPtr converted = sdl::toInputEvent(key);
		ASSERT_TRUE(converted != nullptr && converted->get_type() == rttr::type::get<KeyPressEvent>());
		const auto& press = static_cast<const KeyPressEvent&>(*converted);
		EXPECT_EQ(press.mRepeat, repeat != 0);
		EXPECT_EQ(press.mKey, EKeyCode::F6);
		EXPECT_EQ(press.mWindow, 2);
	}

	// Window events, and what is neither.
	SDL_Event window = {};
	// A size change carries the new size in data1 and data2, so 800 × 600 must come out as mWidth
	// 800. A window event gives null from toInputEvent, so each converter takes only its own kind.
	window.type = SDL_WINDOWEVENT;
	window.window.windowID = 4;
	window.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
	window.window.data1 = 800;
	window.window.data2 = 600;
	WindowEventPtr resized = sdl::toWindowEvent(window);
	ASSERT_TRUE(resized != nullptr && resized->get_type() == rttr::type::get<WindowResizedEvent>());
	EXPECT_EQ(static_cast<const WindowResizedEvent&>(*resized).mWidth, 800);
	EXPECT_EQ(resized->mWindow, 4);
	window.window.event = SDL_WINDOWEVENT_CLOSE;
	EXPECT_TRUE(sdl::toWindowEvent(window)->get_type() == rttr::type::get<WindowCloseEvent>());
	EXPECT_EQ(sdl::toInputEvent(window), nullptr);

	// A finger event is neither kind, so both converters give null.
	SDL_Event finger = {};
	finger.type = SDL_FINGERDOWN;	// touches come as SDL's mouse events
	EXPECT_EQ(sdl::toInputEvent(finger), nullptr);
	EXPECT_EQ(sdl::toWindowEvent(finger), nullptr);
}

TEST(InputService, RoutesTheWindowsEventsInArrivalOrderThroughTheScene)
{
	// Both the input and the scene modules are needed: the pointer components come from the input
	// module, and the Scene comes from the scene module.
	Project project(R"(["skevinput", "skevscene"])");
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	ASSERT_TRUE(project.load(sceneData, error)) << error.toString();

	// Listening starts before any event is added, so every routed event shows up in log.mLines.
	// "Outside" is listened to as well, although the scene never lists it.
	PointerLog log;
	for (const char* name : { "First", "Second", "Child", "Outside" })
		log.listen(*project.component<PointerInputComponentInstance>(name), name);

	InputService& input = *project.core().getService<InputService>();
	std::vector<std::string> added;
	// eventAdded fires inside addEvent, in the order of the calls, before any routing. The log
	// therefore stays empty until processWindowEvents.
	Slot<const InputEvent&> addedSlot([&](const InputEvent& event) { added.push_back(event.get_type().get_name().to_string()); });
	input.eventAdded.connect(addedSlot);

	// The window here has no SDL window: its number is 0, and events that name no window are its own.
	RenderWindow window(project.core());
	// No window number is given here, so the press belongs to window 0, the window created above.
	input.addEvent(std::make_unique<PointerPressEvent>(1, 2, EPointerButton::Left));
	input.addEvent(std::make_unique<PointerMoveEvent>(1, 1, 2, 3, 9));		// another window's
	input.addEvent(std::make_unique<KeyPressEvent>(EKeyCode::F6));
	input.addEvent(std::make_unique<PointerReleaseEvent>(2, 3, EPointerButton::Left));
	EXPECT_EQ(added, (std::vector<std::string> { "skev::PointerPressEvent", "skev::PointerMoveEvent", "skev::KeyPressEvent",
												 "skev::PointerReleaseEvent" }));

	Scene& scene = *project.find<Scene>("Scene");
	// With `true` the router also visits children. Each event reaches First, then Second, then
	// Second's child before the next event goes out.
	DefaultInputRouter router(true);
	// Only window 0's events are taken: the press, the key and the release. The key press leaves
	// no line because the log records pointer events only. The move for window 9 stays queued.
	input.processWindowEvents(window, router, { &scene.getRootEntity() });
	EXPECT_EQ(log.mLines, (std::vector<std::string> { "First:press 1,2", "Second:press 1,2", "Child:press 1,2",
													 "First:release 2,3", "Second:release 2,3", "Child:release 2,3" }));

	// The other window's event waits for its window, and goes at the end of the frame.
	EXPECT_EQ(input.getQueueSize(), 1u);
	// postUpdate empties the queue, including the event no processing call took.
	input.postUpdate(0.0);
	EXPECT_EQ(input.getQueueSize(), 0u);

	// Without recursion the children are left out; every window's events go with processAllEvents.
	log.mLines.clear();
	// Window 9 is not window 0, yet processAllEvents still delivers this release.
	input.addEvent(std::make_unique<PointerReleaseEvent>(7, 8, EPointerButton::Left, 9));
	DefaultInputRouter flat(false);
	input.processAllEvents(flat, scene.getEntityInstances());
	EXPECT_EQ(log.mLines, (std::vector<std::string> { "First:release 7,8", "Second:release 7,8" }));
}

// findEntity searches the scene's entities and their children by mID. "Outside" is declared in the
// data but not listed by the scene, so it is not found, just like a name that was never declared.
TEST(Scene, FindsItsEntitiesAndTheirChildren)
{
	Project project(R"(["skevscene"])");
	utility::ErrorState error;
	ASSERT_TRUE(project.start(error)) << error.toString();
	ASSERT_TRUE(project.load(sceneData, error)) << error.toString();
	Scene& scene = *project.find<Scene>("Scene");

	struct Case { const char* mName; bool mFound; };
	for (const Case& c : { Case { "First", true }, Case { "Second", true }, Case { "Child", true }, Case { "Outside", false }, Case { "Nobody", false } })
	{
		rtti::ObjectPtr<EntityInstance> entity = scene.findEntity(c.mName);
		EXPECT_EQ(entity != nullptr, c.mFound) << c.mName;
		if (entity != nullptr)
		{
			EXPECT_EQ(entity->mID, c.mName);
		}
	}

	// The root's children are the scene's listed entities in list order. "Child" hangs under
	// "Second" rather than under the root.
	EntityInstance& root = scene.getRootEntity();
	ASSERT_EQ(root.getChildren().size(), 2u);
	EXPECT_EQ(root.getChildren()[0]->mID, "First");
	EXPECT_EQ(root.getChildren()[1]->mID, "Second");
	// The root is nobody's parent.
	EXPECT_EQ(root.getChildren()[0]->getParent(), nullptr);
	// The scene service knows of exactly the one scene loaded from the data.
	EXPECT_EQ(project.core().getService<SceneService>()->getScenes(), std::vector<Scene*> { &scene });

	// A scene listing something that is no entity is a load error naming it.
	utility::ErrorState bad;
	// "Scene" names a Scene, not an entity. The load must fail and its error must mention the
	// listing scene "Broken".
	EXPECT_FALSE(project.load(R"({ "Type": "skev::Scene", "mID": "Broken", "Entities": [ "Scene" ] })", bad));
	EXPECT_NE(bad.toString().find("Broken"), std::string::npos) << bad.toString();
}

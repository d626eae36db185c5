/*
 * Keeps a mutex-guarded list of named work that the stop waits on. enter and enterBeforeStop add a
 * name and return a move-only Hold; releasing or destroying it removes one entry and, once the
 * list is empty, wakes waitUntilFree. After beginStop, enterBeforeStop returns an empty Hold.
 */
#include "platform/core/stopgate.h"

#include <algorithm>
#include <utility>

namespace skev
{
	// --- Hold ---

	StopGate::Hold::Hold(Hold&& other) noexcept :
		mGate(std::exchange(other.mGate, nullptr)), mWhat(std::exchange(other.mWhat, nullptr))
	{
	}


	StopGate::Hold& StopGate::Hold::operator=(Hold&& other) noexcept
	{
		if (this != &other)
		{
			// The old hold is released first, so assigning over a live hold leaves no stale entry.
			release();
			mGate = std::exchange(other.mGate, nullptr);
			mWhat = std::exchange(other.mWhat, nullptr);
		}
		return *this;
	}


	void StopGate::Hold::release()
	{
		if (mGate == nullptr)
			return;
		std::exchange(mGate, nullptr)->release(mWhat);
		mWhat = nullptr;
	}


	// --- Gate ---

	StopGate& StopGate::process()
	{
		// Never destroyed: the watchdog may wait on it while static destructors run.
		static StopGate* const gate = new StopGate();
		return *gate;
	}


	StopGate::Hold StopGate::enter(const char* what)
	{
		std::lock_guard<std::mutex> lock(mMutex);
		mHeld.push_back(what);
		return Hold(*this, what);
	}


	StopGate::Hold StopGate::enterBeforeStop(const char* what)
	{
		std::lock_guard<std::mutex> lock(mMutex);
		// beginStop sets the flag under this same lock, so work is either refused or listed in
		// what beginStop returns.
		if (mStopping)
			return Hold();
		mHeld.push_back(what);
		return Hold(*this, what);
	}


	std::string StopGate::beginStop()
	{
		std::lock_guard<std::mutex> lock(mMutex);
		mStopping = true;
		return describe();
	}


	bool StopGate::isStopping() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		return mStopping;
	}


	std::string StopGate::describeHeld() const
	{
		std::lock_guard<std::mutex> lock(mMutex);
		return describe();
	}


	void StopGate::waitUntilFree()
	{
		std::unique_lock<std::mutex> lock(mMutex);
		mFree.wait(lock, [this] { return mHeld.empty(); });
	}


	void StopGate::release(const char* what)
	{
		std::lock_guard<std::mutex> lock(mMutex);
		// Only the first match is erased, so two holds with the same name still count as two
		// entries.
		const auto found = std::find(mHeld.begin(), mHeld.end(), what);
		if (found != mHeld.end())
			mHeld.erase(found);
		if (mHeld.empty())
			mFree.notify_all();
	}


	std::string StopGate::describe() const
	{
		std::string text;
		for (const char* what : mHeld)
		{
			if (!text.empty())
				text += ", ";
			text += what;
		}
		return text;
	}
}

#pragma once
// Synchronous same-thread notification. A signal calls its outgoing signals
// and slots in one pass, in connection order, then its plain listeners.
// Either side unlinks itself when destroyed, so a signal never calls a
// destroyed slot and a slot never refers to a destroyed signal. Neither side
// can be copied or moved: the other side keeps its address.
//
// Signal<T> carries one value; Signal<> (or Signal<void>) carries none.
// No locks: raise, connect and destroy a signal on one thread at a time.
// Receivers must not connect to, disconnect from or destroy the signal that
// is calling them.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace skev
{
	template <typename... Args> class Slot;

	template <typename... Args>
	class Signal
	{
	public:
		// Kinds of connection record: a signal that forwards to this one, a
		// signal this one forwards to, a slot.
		enum EKind : uint8_t { Incoming = 0, Outgoing = 1, SlotTarget = 2 };
		struct Data
		{
			void* mTarget = nullptr;
			uint8_t mKind = 0;
		};
		using Function = std::function<void(Args...)>;

		Signal() = default;
		Signal(const Signal&) = delete;
		Signal& operator=(const Signal&) = delete;
		Signal(Signal&&) = delete;
		Signal& operator=(Signal&&) = delete;
		~Signal();

		// Raises the signal on the calling thread: forwarded signals and slots in
		// connection order, then the plain listeners.
		void trigger(Args... values);
		void operator()(Args... values) { trigger(values...); }

		// Connects a slot; connecting twice makes it run twice per raise.
		void connect(Slot<Args...>& slot);

		// Adds a plain listener that lives as long as the signal. An empty
		// function throws std::bad_function_call when raised.
		void connect(const Function& listener);

		// Forwards every raise of this signal to the other signal.
		void connect(Signal<Args...>& other);

	private:
		friend class Slot<Args...>;
		void removeFirst(void* target, uint8_t kind);

		std::vector<Data> mConnections;
		std::unique_ptr<std::vector<Function>> mListeners;
	};


	template <typename... Args>
	class Slot
	{
	public:
		using Function = std::function<void(Args...)>;

		Slot() = default;
		explicit Slot(Function function) : mFunction(std::move(function)) {}
		Slot(const Slot&) = delete;
		Slot& operator=(const Slot&) = delete;
		Slot(Slot&&) = delete;
		Slot& operator=(Slot&&) = delete;
		~Slot() { disconnect(); }

		// Removes every connection of this slot on both sides.
		void disconnect();

		void setFunction(Function function) { mFunction = std::move(function); }

		// Calls the function; an empty function is skipped.
		void trigger(Args... values) { if (mFunction) mFunction(values...); }

		// Number of connections (a signal connected twice counts twice).
		size_t getConnectionCount() const { return mSignals.size(); }

	private:
		friend class Signal<Args...>;
		Function mFunction;
		std::vector<Signal<Args...>*> mSignals;
	};


	// A value-less signal may also be spelled Signal<void> / Slot<void>.
	template <> class Signal<void> : public Signal<> { public: using Signal<>::Signal; };
	template <> class Slot<void> : public Slot<> { public: using Slot<>::Slot; };


	// --- Signal ---

	template <typename... Args>
	Signal<Args...>::~Signal()
	{
		for (const Data& d : mConnections)
		{
			switch (d.mKind)
			{
			case SlotTarget:
			{
				auto& signals = static_cast<Slot<Args...>*>(d.mTarget)->mSignals;
				auto it = std::find(signals.begin(), signals.end(), this);
				if (it != signals.end())
					signals.erase(it);
				break;
			}
			case Outgoing:
				static_cast<Signal<Args...>*>(d.mTarget)->removeFirst(this, Incoming);
				break;
			case Incoming:
				static_cast<Signal<Args...>*>(d.mTarget)->removeFirst(this, Outgoing);
				break;
			default:
				break;
			}
		}
	}


	template <typename... Args>
	void Signal<Args...>::removeFirst(void* target, uint8_t kind)
	{
		auto it = std::find_if(mConnections.begin(), mConnections.end(),
			[&](const Data& d) { return d.mTarget == target && d.mKind == kind; });
		if (it != mConnections.end())
			mConnections.erase(it);
	}


	template <typename... Args>
	void Signal<Args...>::trigger(Args... values)
	{
		// The ends are taken once: receivers connected during the raise wait for the next one.
		const size_t count = mConnections.size();
		for (size_t i = 0; i < count && i < mConnections.size(); ++i)
		{
			const Data d = mConnections[i];
			if (d.mKind == Outgoing)
				static_cast<Signal<Args...>*>(d.mTarget)->trigger(values...);
			else if (d.mKind == SlotTarget)
				static_cast<Slot<Args...>*>(d.mTarget)->trigger(values...);
		}
		if (mListeners)
		{
			const size_t listenerCount = mListeners->size();
			for (size_t i = 0; i < listenerCount; ++i)
				(*mListeners)[i](values...);
		}
	}


	template <typename... Args>
	void Signal<Args...>::connect(Slot<Args...>& slot)
	{
		mConnections.push_back({ &slot, SlotTarget });
		slot.mSignals.push_back(this);
	}


	template <typename... Args>
	void Signal<Args...>::connect(const Function& listener)
	{
		if (!mListeners)
			mListeners = std::make_unique<std::vector<Function>>();
		mListeners->push_back(listener);
	}


	template <typename... Args>
	void Signal<Args...>::connect(Signal<Args...>& other)
	{
		mConnections.push_back({ &other, Outgoing });
		other.mConnections.push_back({ this, Incoming });
	}


	// --- Slot ---

	template <typename... Args>
	void Slot<Args...>::disconnect()
	{
		for (size_t i = mSignals.size(); i-- > 0;)
		{
			if (i >= mSignals.size())
				continue;
			Signal<Args...>* signal = mSignals[i];
			auto& connections = signal->mConnections;
			auto it = std::find_if(connections.begin(), connections.end(),
				[&](const typename Signal<Args...>::Data& d) { return d.mTarget == this && d.mKind == Signal<Args...>::SlotTarget; });
			if (it == connections.end())
				continue;
			connections.erase(it);
			auto own = std::find(mSignals.begin(), mSignals.end(), signal);
			if (own != mSignals.end())
				mSignals.erase(own);
		}
		mSignals.clear();
	}
}

#pragma once
// The browser's item tree: a root, the directories below it and the audio
// files in them.
//
// The tree is built lazily. The first time a directory's view is asked for
// (getItems), the directory lists itself on a background task, which also
// reads the tags of every audio file it finds; the main thread waits for that
// task at most 33 ms per call and meanwhile gets null (the list shows its
// loading state). The listing is kept for the directory's life. The view is
// the children that pass the search words, in the order of the sort key; it is
// rebuilt only when the words change and re-sorted only when the words or the
// key change.
//
// Listings run one at a time, in the order they were started, on one
// process-wide listing worker: a long-lived thread, so that however fast
// folders are opened and left, no more threads list than one listing reads
// on. A directory that is left (cancelListing) takes its listing back: a
// listing not yet started is dropped unrun, a running one stops at its next
// entry and its part is thrown away; the next getItems lists it anew.
//
// Tags are the slow part of a listing (a file opened and parsed per track), so
// a listing spreads its entries over a small pool: the worker and helper
// threads, at most tagReaderLimit() threads in all, the worker included (the
// cores less the main thread's and the audio thread's, never more than four).
// The helpers are started for the listing and joined before it returns: a
// thread start costs tens of microseconds against a tenth of a millisecond or
// more per tag, and a pool that lives no longer than its listing needs nothing
// new to stop and leaves no thread behind the items it reads. The helpers come
// from a process-wide budget of tagReaderLimit() - 1; a listing that finds
// none free reads on the worker alone. Each entry goes to its own slot, so the
// children come out in the order the directory gives the entries, whichever
// thread read them.
//
// What it guarantees:
// - At most tagReaderLimit() threads list at any time in the process: the
//   listing worker (idle between listings) and its helpers.
// - The listing task reads only the item's own path (and, for the root, its
//   drive list) and builds new items; its result reaches the main thread only
//   through the task's future, so no lock is needed.
// - A task that could not be started on the worker (no thread to be had) runs
//   on the main thread at the first wait, never left waiting forever.
// - A listing that throws never escapes getItems: getItems answers null and
//   keeps the message for takeListingError. A directory that keeps failing
//   costs one listing a second, not one a frame: after a failure no new
//   listing starts until listingRetry has passed, unless retryListing (a new
//   visit to the directory) lets the next call start one at once.
// - takeListingError reports each distinct failure once: a failure with the
//   message reported last is not reported again.
// - A listing that was cut short (its directory left or going) never becomes
//   the directory's children.
// - Destroying a directory first tells every listing in its subtree to stop at
//   the next entry, then drops its own listing if it waits, or waits for it if
//   it runs, which joins its helpers: no thread outlives the items it reads,
//   and the GUI waits for at most one entry per thread of the running listing.
// - An exception thrown while an entry is read stops the listing's other
//   threads at their next entry and reaches getItems as the listing's failure.
//
// Names found on a drive may hold any bytes; they are only ever passed as
// arguments of "%s", never as a format or to a shell.
//
// Threads: getItems, getIndex, cancelListing, filter, clearFilter, sort, the
// selection and the children are main thread only; resolve runs on the
// listing worker (or, deferred, on the main thread), and makeFileItem on the
// listing worker and its helpers, several at once.

#include "module/audio/audiotag.h"
#include "module/gui/moxeldvsitemsorter.h"
#include "platform/rtti/rtti.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace skev
{
	class MoxelDVSDirItem;
	class MoxelDVSBrowserItem;

	using BrowserItemList = std::vector<std::unique_ptr<MoxelDVSBrowserItem>>;

	// --- Item ---

	// One entry of the tree: its full path and its last path component.
	class MoxelDVSBrowserItem
	{
		RTTR_ENABLE()
	public:
		explicit MoxelDVSBrowserItem(std::string&& path);
		virtual ~MoxelDVSBrowserItem() = default;
		MoxelDVSBrowserItem(const MoxelDVSBrowserItem&) = delete;
		MoxelDVSBrowserItem& operator=(const MoxelDVSBrowserItem&) = delete;

		// The text a row shows for the item: its name.
		virtual const std::string& toString() const { return mName; }

		const std::string mPath;	///< the full path of the entry
		const std::string mName;	///< the last path component; "?" when the path ends in "/"
	};


	// --- File ---

	// One supported audio file with its tags, read when the item is built.
	class MoxelDVSFileItem : public MoxelDVSBrowserItem
	{
		RTTR_ENABLE(MoxelDVSBrowserItem)
	public:
		// Reads the file's tags through TagLib (on the calling thread).
		explicit MoxelDVSFileItem(std::string&& path);

		// The tag's display name.
		const std::string& toString() const override { return mTag.mDisplayName; }

		// The label of a track row for the sort key: "title - artist" (TRACK),
		// "artist - title" (ARTIST), with "?" for the missing half, or the display
		// name when the leading field is empty; the file name (FILE); the display
		// name for the other keys.
		std::string toString(ItemSorter::EType type) const;

		// Whether a path names a supported audio file: its last component is not
		// empty, does not begin with "." and ends in one of the nine audio
		// extensions, in any letter case.
		static bool supported(const std::string& path);

		AudioTag mTag;
	};


	// --- Directory ---

	class MoxelDVSDirItem : public MoxelDVSBrowserItem
	{
		RTTR_ENABLE(MoxelDVSBrowserItem)
	public:
		// How long getItems waits for a running listing.
		static constexpr std::chrono::milliseconds listingWait { 33 };

		// How long after a failed listing getItems starts the next one.
		static constexpr std::chrono::seconds listingRetry { 1 };

		// The most threads one listing reads entries on, its own task included:
		// the hardware threads less two, at least one, at most four. Any thread.
		static int tagReaderLimit();

		MoxelDVSDirItem(std::string&& path, MoxelDVSDirItem* parent);

		// Stops the subtree's listings, then waits for this directory's own.
		~MoxelDVSDirItem() override;

		// Whether a directory path is listed: its last component is not empty, does
		// not begin with "." and is none of "system volume information", "pioneer"
		// and "lost+found" in any letter case.
		static bool supported(const std::string& path);

		// The view: the children that pass the search words, in sort order. Null
		// while the listing waits or runs or after it failed; starts the listing
		// on first use (after a failure: once listingRetry has passed; after
		// cancelListing: once the listing cut short has ended) and waits for it at
		// most listingWait in all. Main thread.
		std::vector<MoxelDVSBrowserItem*>* getItems();

		// The directory is no longer shown: a listing that waits is dropped unrun,
		// one that runs stops at its next entry, and what either would have given
		// is thrown away; the next getItems lists the directory anew. A listing
		// that has already ended is kept. Main thread.
		void cancelListing();

		// The item's position in the view (by address); -1 while the view is not
		// available or the item is not in it. Calls getItems. Main thread.
		int getIndex(const MoxelDVSBrowserItem& item);

		// Search words: the text split at single spaces (two spaces give an empty
		// word, which matches everything). The view is rebuilt at the next getItems.
		void filter(const std::string& text);

		// No search words.
		void clearFilter();

		// The sort key of the view, applied at the next getItems.
		void sort(ItemSorter::EType type);

		ItemSorter::EType getSortType() const { return mSortType; }
		const std::vector<std::string>& getFilterWords() const { return mFilterWords; }

		// Whether the listing has been taken over into the children.
		bool isResolved() const { return mResolved; }

		// After a listing that threw: true once per distinct message, with the
		// message; false while the failures repeat the message reported last.
		// Main thread.
		bool takeListingError(std::string& message);

		// After a failed listing: the next getItems starts a new one at once
		// instead of after listingRetry. Main thread.
		void retryListing();

		// Builds the child items: the directory's entries in the system's order,
		// supported directories and supported audio files, tags read (on the
		// listing's pool). A directory that cannot be listed logs "Unable to list
		// directory '%s'" and gives no children. Runs on the listing task; returns
		// early (with what it has) once the item is being destroyed.
		virtual BrowserItemList resolve();

		BrowserItemList mChildren;							///< owned, in listing order; main thread
		MoxelDVSBrowserItem* mSelection = nullptr;		///< the child last selected in the list; not owned
		MoxelDVSDirItem* const mParent;					///< the directory above; null for the root

	protected:
		// How a listing task starts: async, on the listing worker; deferred, on the
		// main thread at the first wait; both: deferred only when the worker's
		// thread cannot be started.
		virtual std::launch listingPolicy() const { return std::launch::async | std::launch::deferred; }

		// How many threads this directory's listing reads entries on at most, the
		// worker included; clamped to 1 to tagReaderLimit().
		virtual int tagReaders() const { return tagReaderLimit(); }

		// Builds the item of one supported audio file, reading its tags. Runs on
		// the listing's threads, several at once.
		virtual std::unique_ptr<MoxelDVSBrowserItem> makeFileItem(std::string&& path) const;

		// Whether the listing is to stop at the next entry: the directory was left
		// or is being destroyed.
		bool isCancelled() const { return mCancelled.load(std::memory_order_acquire); }

		// Tells the subtree's listings to stop, then waits for this item's own
		// (a task never yet run is dropped unrun). A class that overrides resolve
		// calls this first in its destructor, so that no listing runs on a partly
		// destroyed item.
		void stopListing();

	private:
		// What a listing gives: the children, or the message of what it threw.
		struct Listing
		{
			BrowserItemList mItems;
			bool mFailed = false;
			std::string mError;
		};

		Listing runListing();
		void startListing();
		void cancelListings();
		void listingFailed(std::string&& message);

		bool mResolved = false;
		bool mSorted = false;
		bool mFiltered = false;
		std::vector<std::string> mFilterWords;
		std::vector<MoxelDVSBrowserItem*> mView;
		ItemSorter::EType mSortType = ItemSorter::EType::FILE;
		std::future<Listing> mListing;
		bool mListingPosted = false;					// a listing of ours went to the worker once
		bool mListingCancelled = false;					// mListing was cut short: its result is thrown away
		std::atomic<bool> mCancelled { false };			// cleared only while no listing of ours runs or waits
		std::chrono::steady_clock::time_point mRetryAt;	// no new listing starts before it; the epoch holds none back
		bool mListingFailed = false;					// a failure not yet reported waits in mListingError
		std::string mListingError;
		bool mReported = false;							// takeListingError gave a message...
		std::string mReportedError;						// ...this one, last
	};


	// --- Root ---

	// The top of the tree: either a directory listed like any other, or the
	// given drive paths as its children (drives are not name-filtered).
	class MoxelDVSRootItem : public MoxelDVSDirItem
	{
		RTTR_ENABLE(MoxelDVSDirItem)
	public:
		// Lists the directory at the path.
		explicit MoxelDVSRootItem(std::string&& path);

		// Shows the drives as its children, in the given order.
		MoxelDVSRootItem(std::string&& path, const std::vector<std::string>& drives);

		~MoxelDVSRootItem() override;

		// With drives: one directory item per drive that exists as a directory;
		// one warning "'%s' is not a directory" for each other. Without: as a directory.
		BrowserItemList resolve() override;

		const std::vector<std::string> mDrives;
		const bool mUseDrives;
	};
}

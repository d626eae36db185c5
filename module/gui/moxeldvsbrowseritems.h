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
// A drive whose reads stall (a bad sector the stick retries for half a
// minute, a hung mount for ever) holds only its own listings. Each drive (the
// root's child a directory lies under) lists on a worker of its own: a
// long-lived thread that runs that drive's listings one at a time, in the
// order they were started; the root's own listing has a worker of its own
// too. A listing stuck in a read thus holds the listings of its drive, never
// another drive's. There are at most listingWorkerLimit workers: workers of
// drives that are gone make room when they are idle; should every worker be
// busy (that many drives stalled at once), a new drive waits behind the least
// busy one.
//
// A listing is an object of its own (MoxelDVSDirListing), made on the main
// thread and shared by the directory and the worker's job: it holds what the
// listing reads (the path; for the root, a copy of its drive list), its
// cancel flag and, through the job's future, its result. So a directory can
// always let go of its listing at once: a directory that is left
// (cancelListing) or destroyed tells its listing to stop at the next entry
// and forgets it; a listing not yet started is dropped unrun, a running one
// ends or fails on its own and what it gives is thrown away on its worker.
// The main thread never waits for a listing beyond getItems' 33 ms.
//
// Tags are the slow part of a listing (a file opened and parsed per track), so
// a listing spreads its entries over a small pool: the worker and helper
// threads, at most tagReaderLimit() threads in all, the worker included (the
// cores less the main thread's and the audio thread's, never more than four).
// The helpers are started for the listing and joined before it returns: a
// thread start costs tens of microseconds against a tenth of a millisecond or
// more per tag, and a pool that lives no longer than its listing needs nothing
// new to stop. The helpers come from one process-wide budget of
// tagReaderLimit() - 1, shared by the listings of every drive; a listing that
// finds none free reads on its worker alone. Each entry goes to its own slot,
// so the children come out in the order the directory gives the entries,
// whichever thread read them.
//
// What it guarantees:
// - At most listingWorkerLimit workers and tagReaderLimit() - 1 helpers list
//   at any time in the process; a drive's listings read on at most
//   tagReaderLimit() threads at once.
// - The listing reads only what its listing object holds and builds new
//   items; it never touches the directory (the parent it gives the
//   directories it builds is only stored). Its result reaches the main thread
//   only through the job's future, so no lock is needed.
// - A task that could not be started on a worker (no thread to be had) runs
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
// - Destroying a directory, a tree or the page that owns it never waits for
//   a listing: the listings of the subtree are told to stop at their next
//   entry and left to end on their workers. At the process's end
//   (finishListings) the workers are joined once their listings end, but a
//   listing still stuck in a read after a short wait (listingStopWait) is
//   left behind and counted, so a stuck drive never keeps the process alive.
// - An exception thrown while an entry is read stops the listing's other
//   threads at their next entry and reaches getItems as the listing's failure.
//
// Names found on a drive may hold any bytes; they are only ever passed as
// arguments of "%s", never as a format or to a shell.
//
// Threads: getItems, getIndex, cancelListing, filter, clearFilter, sort, the
// selection and the children are main thread only, and so is makeListing. A
// listing's resolve runs on its drive's worker (or, deferred, on the main
// thread), and makeFileItem on that worker and its helpers, several at once;
// cancel and isCancelled on any thread.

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


	// --- Listing ---

	// One listing of one directory: what it reads, its cancel flag and how it
	// builds the items. Made on the main thread for each listing, shared by the
	// directory and the job on the drive's worker; it outlives the directory
	// when the directory goes first.
	class MoxelDVSDirListing
	{
	public:
		// Lists `path`; `parent` becomes the parent of the directories it builds.
		// The parent is only stored, never read here: it may be gone by the time
		// the listing ends, and then the listing is thrown away unseen.
		MoxelDVSDirListing(const std::string& path, MoxelDVSDirItem* parent);
		virtual ~MoxelDVSDirListing() = default;
		MoxelDVSDirListing(const MoxelDVSDirListing&) = delete;
		MoxelDVSDirListing& operator=(const MoxelDVSDirListing&) = delete;

		// Builds the child items: the directory's entries in the system's order,
		// supported directories and supported audio files, tags read (on the
		// listing's pool). A directory that cannot be listed logs "Unable to list
		// directory '%s'" and gives no children. Returns early (with what it has)
		// once cancelled. The drive's worker (or, deferred, the main thread).
		virtual BrowserItemList resolve();

		// The listing is to stop at its next entry. Any thread.
		void cancel() { mCancelled.store(true, std::memory_order_release); }

		// Whether cancel was called. Any thread.
		bool isCancelled() const { return mCancelled.load(std::memory_order_acquire); }

		const std::string mPath;	///< the directory listed

	protected:
		// How many threads this listing reads entries on at most, its worker
		// included; clamped to 1 to tagReaderLimit().
		virtual int tagReaders() const;

		// Builds the item of one supported audio file, reading its tags. Runs on
		// the listing's threads, several at once.
		virtual std::unique_ptr<MoxelDVSBrowserItem> makeFileItem(std::string&& path) const;

		MoxelDVSDirItem* const mParent;	///< the parent of the directories built; never dereferenced

	private:
		std::atomic<bool> mCancelled { false };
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

		// The most listing workers (threads, one per drive) at once.
		static constexpr int listingWorkerLimit = 8;

		// How long the process's end waits for listings still running before it
		// leaves them behind.
		static constexpr std::chrono::seconds listingStopWait { 2 };

		// At the process's end, once the tree is gone: waits at most
		// listingStopWait for the listings still running (each told to stop when
		// its directory went) and leaves those stuck in a read, counted as left
		// threads (platform/core/leftthreads.h), so that the end does not run
		// static destructors under them. Returns how many were left. Main thread.
		static int finishListings();

		// The most threads one listing reads entries on, its own task included:
		// the hardware threads less two, at least one, at most four. Any thread.
		static int tagReaderLimit();

		MoxelDVSDirItem(std::string&& path, MoxelDVSDirItem* parent);

		// Tells the listing to stop and lets go of it at once.
		~MoxelDVSDirItem() override;

		// Whether a directory path is listed: its last component is not empty, does
		// not begin with "." and is none of "system volume information", "pioneer"
		// and "lost+found" in any letter case.
		static bool supported(const std::string& path);

		// The view: the children that pass the search words, in sort order. Null
		// while the listing waits or runs or after it failed; starts the listing
		// on first use (after a failure: once listingRetry has passed; after
		// cancelListing: at once) and waits for it at most listingWait in all.
		// Main thread.
		std::vector<MoxelDVSBrowserItem*>* getItems();

		// The directory is no longer shown: a listing that waits is dropped unrun,
		// one that runs is told to stop at its next entry, and what either would
		// have given is thrown away; the next getItems lists the directory anew
		// (on the drive's worker, after the listing cut short). A listing that has
		// already ended is kept. Main thread.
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

		BrowserItemList mChildren;							///< owned, in listing order; main thread
		MoxelDVSBrowserItem* mSelection = nullptr;		///< the child last selected in the list; not owned
		MoxelDVSDirItem* const mParent;					///< the directory above; null for the root

	protected:
		// How a listing task starts: async, on the drive's worker; deferred, on the
		// main thread at the first wait; both: deferred only when the worker's
		// thread cannot be started.
		virtual std::launch listingPolicy() const { return std::launch::async | std::launch::deferred; }

		// A new listing of this directory, holding all it reads. Main thread.
		virtual std::shared_ptr<MoxelDVSDirListing> makeListing();

	private:
		// What a listing gives: the children, or the message of what it threw.
		struct ListingResult
		{
			BrowserItemList mItems;
			bool mFailed = false;
			std::string mError;
		};

		static ListingResult runListing(MoxelDVSDirListing& listing);
		const std::string& driveKey() const;
		void startListing();
		void abandonListing();
		void listingFailed(std::string&& message);

		bool mResolved = false;
		bool mSorted = false;
		bool mFiltered = false;
		std::vector<std::string> mFilterWords;
		std::vector<MoxelDVSBrowserItem*> mView;
		ItemSorter::EType mSortType = ItemSorter::EType::FILE;
		std::shared_ptr<MoxelDVSDirListing> mTask;		// the listing waiting or running, shared with its job
		std::future<ListingResult> mListing;			// its result
		bool mListingPosted = false;					// mTask went to a worker (else it is deferred)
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

		const std::vector<std::string> mDrives;
		const bool mUseDrives;

	protected:
		// With drives: a listing that gives one directory item per drive that
		// exists as a directory, and logs one warning "'%s' is not a directory"
		// for each other. Without: the directory's listing.
		std::shared_ptr<MoxelDVSDirListing> makeListing() override;
	};
}

/*
 * Puts a thin layer between SQLite and the system's file access. `open` places a wrapper in front
 * of the system's own file object, and later calls on that file arrive through the table in
 * `methods` and are handed on. Only writes and flushes look at the fault switches; a fault they
 * raise is stored in `last`, from where SQLite can ask for it. The file functions find the
 * switches through `self`, so one instance may live at a time, created before the connections it
 * should affect and destroyed after them.
 */
#pragma once
// A SQLite VFS that passes everything to the system's own and fails, while
// told to, the flushes (xSync) or the writes (xWrite) of every file with a
// given errno, as a failing, full or read-only disk does. Installed as the
// default while it lives, so that every connection of the process (also the
// ones opened by path on a thread of their own) goes through it.
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace corvana::testing {

class FaultyVfs {
 public:
  FaultyVfs() {
    // A null name asks for the default VFS. This must come before the registration below, or it
    // could find this one.
    real_ = sqlite3_vfs_find(nullptr);
    // The copy keeps the system's entries for all that is not replaced below, such as deleting
    // files and looking up paths.
    std::memcpy(&vfs_, real_, sizeof vfs_);
    vfs_.zName = "faulty";
    // SQLite allocates this many bytes per open file: the wrapper first, the system's object right
    // behind it.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = &open;
    vfs_.xGetLastError = &last_error;
    vfs_.pAppData = this;
    self() = this;
    // Clears an errno left by an earlier instance, which would otherwise be reported as this
    // one's.
    last() = 0;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~FaultyVfs() {
    // The system's VFS becomes the default again before this one goes.
    sqlite3_vfs_register(real_, 1);
    sqlite3_vfs_unregister(&vfs_);
    self() = nullptr;
  }
  // SQLite holds the address of `vfs_`, and `pAppData` points back to this object, so a copy would
  // not be the registered one.
  FaultyVfs(const FaultyVfs&) = delete;
  FaultyVfs& operator=(const FaultyVfs&) = delete;

  // 0: no fault. Otherwise the errno the next flushes or writes fail with.
  std::atomic<int> sync_errno{0};
  std::atomic<int> write_errno{0};
  // Counts the flushes made to fail here, not failures of the system itself.
  std::atomic<int> syncs_failed{0};
  std::atomic<int> last_error_calls{0};

 private:
  struct File {
    // Must stay the first member: SQLite passes a pointer to it, which is cast back to `File`.
    sqlite3_file base;
    sqlite3_file* real;
  };

  static FaultyVfs*& self() {
    static FaultyVfs* instance = nullptr;
    return instance;
  }
  // Shared by all files and threads. The value outlasts the fault: setting a switch back to 0 does
  // not clear it.
  static std::atomic<int>& last() {
    static std::atomic<int> err{0};
    return err;
  }

  static int last_error(sqlite3_vfs*, int n, char* out) {
    if (out && n > 0) out[0] = '\0';
    ++self()->last_error_calls;
    return last().load();
  }

  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int x_close(sqlite3_file* f) {
    int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    return rc;
  }
  static int x_read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return real(f)->pMethods->xRead(real(f), p, n, off);
  }
  static int x_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    // The switch is read once, so the test and the reported errno agree even if another thread
    // changes it. Nothing reaches the disk.
    if (int err = self()->write_errno.load()) {
      last() = err;
      errno = err;
      // The code is the same for every errno; EDQUOT and EROFS can only be told apart by asking
      // for the errno.
      return SQLITE_IOERR_WRITE;
    }
    return real(f)->pMethods->xWrite(real(f), p, n, off);
  }
  static int x_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
  static int x_sync(sqlite3_file* f, int flags) {
    if (int err = self()->sync_errno.load()) {
      last() = err;
      errno = err;
      ++self()->syncs_failed;
      return SQLITE_IOERR_FSYNC;
    }
    return real(f)->pMethods->xSync(real(f), flags);
  }
  static int x_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
  static int x_lock(sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); }
  static int x_unlock(sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
  static int x_check(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
  static int x_control(sqlite3_file* f, int op, void* arg) {
    // The system's reason of the last failure, as the system's own files keep it.
    if (op == SQLITE_FCNTL_LAST_ERRNO && last().load() != 0) {
      *static_cast<int*>(arg) = last().load();
      return SQLITE_OK;
    }
    return real(f)->pMethods->xFileControl(real(f), op, arg);
  }
  static int x_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
  static int x_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
  static int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
  }
  static int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  }
  static void x_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
  static int x_shm_unmap(sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); }
  static int x_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
    return real(f)->pMethods->xFetch(real(f), off, n, out);
  }
  static int x_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), off, p);
  }

  static const sqlite3_io_methods* methods() {
    // The entries go by position and must keep SQLite's order. Version 3 announces the shared
    // memory calls, which the write-ahead log uses, and the fetch calls; the system's table must
    // offer them too.
    static const sqlite3_io_methods m = {3,           &x_close,     &x_read,        &x_write,   &x_truncate,
                                         &x_sync,     &x_file_size, &x_lock,        &x_unlock,  &x_check,
                                         &x_control,  &x_sector,    &x_device,      &x_shm_map, &x_shm_lock,
                                         &x_shm_barrier, &x_shm_unmap, &x_fetch,   &x_unfetch};
    return &m;
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* me = static_cast<FaultyVfs*>(vfs->pAppData);
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    // The system's function gets its own table, because `pAppData` in the copy now points to this
    // class.
    int rc = me->real_->xOpen(me->real_, name, file->real, flags, out_flags);
    // SQLite closes a file whose `pMethods` is set even if opening failed, so the wrapper is
    // marked open only where the system's object is.
    file->base.pMethods = file->real->pMethods ? methods() : nullptr;
    return rc;
  }

  sqlite3_vfs vfs_{};
  sqlite3_vfs* real_ = nullptr;
};

}  // namespace corvana::testing

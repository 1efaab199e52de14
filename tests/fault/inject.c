/*
 * A fault injector for the end-to-end tests, loaded into the program with
 * LD_PRELOAD. It stands in for the C library's file and terminal functions
 * that the program calls, makes the k-th call of one of them fail with a
 * chosen errno, and counts the calls of each, so that a test can make every
 * call fail in turn:
 *
 *   TARNWICK_FAULT=write:3:28     the third write fails with ENOSPC; 3+ for
 *                                 the third and every one after; several
 *                                 faults may be given, comma-separated
 *                                 (write:3:28,unlink:1:5); write:1:0
 *                                 fails with errno left at 0, as BSD and
 *                                 macOS calls may fail without saying why
 *                                 write:1:stop makes the call wait for a
 *                                 signal instead, after creating the file
 *                                 TARNWICK_FAULT_STOPPED names; rename:1:hold
 *                                 makes the call, creates that file, and
 *                                 waits before it returns, until a signal
 *                                 comes (or is held back by the program) or
 *                                 the file TARNWICK_FAULT_GO names is there
 *                                 (open, openat, linkat, read, rename,
 *                                 tcsetattr and fsync hold)
 *   TARNWICK_HOLD_CREATE=1        each new file that is made (an exclusive
 *                                 create, or an unnamed file) then waits as
 *                                 :hold does, with the file there
 *   TARNWICK_REFUSE_NEW=13        every new file fails with this errno (EACCES:
 *                                 a folder that takes no new file): an
 *                                 exclusive create, an unnamed file
 *                                 (O_TMPFILE) and a name given to one
 *                                 (linkat); 17:2 for the first two only.
 *                                 EEXIST, a name that is taken, refuses
 *                                 names only, never an unnamed file
 *   TARNWICK_NO_TMPFILE=95        every unnamed file (an open with
 *                                 O_TMPFILE) fails with this errno, as on a
 *                                 file system that makes none (EOPNOTSUPP,
 *                                 or EINVAL; EISDIR as an old kernel), so
 *                                 that a named temporary file is made
 *   TARNWICK_POLL_WAIT=MS         every poll that would wait for a while
 *                                 waits up to MS milliseconds instead, so
 *                                 that a test may send what is waited for
 *                                 at the pace a loaded machine allows
 *   TARNWICK_SHORT_COPY=N         copy_file_range moves at most N bytes a
 *                                 call, as the kernel may
 *   TARNWICK_KERNEL_COPIED=FILE   the bytes copy_file_range moved in all,
 *                                 written at exit
 *   TARNWICK_ENTROPY=N            getentropy succeeds with every byte N, so
 *                                 that the system's randomness is known
 *   TARNWICK_FAIL_ALLOC=N         malloc of N bytes or more fails, as when
 *                                 memory runs out (operator new throws);
 *                                 not under AddressSanitizer
 *   TARNWICK_FAULT_LOG=FILE       the function that failed and the path it
 *                                 was about, once it has failed
 *   TARNWICK_FAULT_COUNTS=FILE    each function's calls, written at exit
 *
 * The names the program really imports stand in for the same functions:
 * with 64-bit file offsets, fseeko64 is counted and failed as fseeko.
 *
 * The console is left alone: when a write to standard output fails there is
 * nowhere to report it, and a failed read of standard input is its end,
 * which the other tests cover. Neither is a file fault.
 *
 * A failed call fails as the real one would: fread and fwrite also set the
 * stream's error flag, and close and fclose still release what they close.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <dirent.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define FUNCTIONS(X) \
	X(open) X(openat) X(close) X(read) X(write) X(pwrite) X(lseek) X(copy_file_range) X(fsync) \
	X(ftruncate) X(fcntl) X(stat) X(lstat) X(fstat) X(readlink) X(linkat) X(rename) X(unlink) X(remove) \
	X(fchmod) X(fchown) X(fopen) X(fdopen) X(fread) X(getc) X(fwrite) X(fflush) X(fclose) X(fseeko) \
	X(ftello) X(isatty) X(tcgetattr) X(tcsetattr) X(tcflush) X(getentropy) X(opendir) X(readdir) \
	X(flistxattr) X(fgetxattr) X(fsetxattr) X(fremovexattr)

#define ID(name) id_##name,
enum { FUNCTIONS(ID) function_count };
#define NAME(name) #name,
static const char *const names[] = { FUNCTIONS(NAME) };

static unsigned long calls[function_count];
/* The descriptors something was written to, so that a failed close can be
 * told from one that loses nothing. */
static unsigned char written[4096];
#define MAX_FAULTS 8
static struct {
	int function;
	unsigned long call;
	int from_on;  /* this call and every one after */
	int error;
} faults[MAX_FAULTS];
static int fault_count;
static int refuse_errno;
static int no_tmpfile_errno;
static unsigned long refuse_times;  /* 0: every one */
static unsigned long refused_count;
static size_t short_copy;  /* 0: as asked */
static unsigned long long kernel_copied;
static size_t fail_alloc;  /* 0: never */
static int poll_wait = -1;  /* -1: as asked */
static int hold_create;
static int entropy = -1;  /* -1: the system's own */
static int hold_pending;  /* the call under way holds before it returns */
static int ready;

/* What a fault does instead of setting errno, or (no_errno) the failure
 * with errno cleared. */
enum { stop_here = -1, hold_here = -2, no_errno = -3 };

static void setup(void)
{
	ready = 1;
	const char *refuse = getenv("TARNWICK_REFUSE_NEW");
	if (refuse != NULL) {
		char *rest = NULL;
		refuse_errno = (int)strtol(refuse, &rest, 10);
		refuse_times = *rest == ':' ? strtoul(rest + 1, NULL, 10) : 0;
	}
	const char *no_tmpfile = getenv("TARNWICK_NO_TMPFILE");
	if (no_tmpfile != NULL)
		no_tmpfile_errno = (int)strtol(no_tmpfile, NULL, 10);
	const char *short_copy_text = getenv("TARNWICK_SHORT_COPY");
	if (short_copy_text != NULL)
		short_copy = strtoul(short_copy_text, NULL, 10);
	const char *poll_wait_text = getenv("TARNWICK_POLL_WAIT");
	if (poll_wait_text != NULL)
		poll_wait = (int)strtol(poll_wait_text, NULL, 10);
	const char *fail_alloc_text = getenv("TARNWICK_FAIL_ALLOC");
	if (fail_alloc_text != NULL)
		fail_alloc = strtoul(fail_alloc_text, NULL, 10);
	hold_create = getenv("TARNWICK_HOLD_CREATE") != NULL;
	const char *entropy_text = getenv("TARNWICK_ENTROPY");
	if (entropy_text != NULL)
		entropy = (int)(strtoul(entropy_text, NULL, 10) & 0xff);
	const char *fault = getenv("TARNWICK_FAULT");
	while (fault != NULL && *fault != '\0' && fault_count < MAX_FAULTS) {
		const char *colon = strchr(fault, ':');
		if (colon == NULL)
			return;
		int function = -1;
		for (int i = 0; i < function_count; ++i)
			if (strlen(names[i]) == (size_t)(colon - fault) && strncmp(names[i], fault, (size_t)(colon - fault)) == 0)
				function = i;
		char *end = NULL;
		unsigned long call = strtoul(colon + 1, &end, 10);
		int from_on = *end == '+';
		if (from_on)
			++end;
		int error = EIO;
		if (strncmp(end, ":stop", 5) == 0) {
			error = stop_here;
			end += 5;
		} else if (strncmp(end, ":hold", 5) == 0) {
			error = hold_here;
			end += 5;
		} else if (*end == ':') {
			error = (int)strtol(end + 1, &end, 10);
			if (error == 0)
				error = no_errno;
		}
		faults[fault_count].function = function;
		faults[fault_count].call = call;
		faults[fault_count].from_on = from_on;
		faults[fault_count].error = error;
		++fault_count;
		fault = *end == ',' ? end + 1 : NULL;
	}
}

static void *next(const char *name)
{
	return dlsym(RTLD_NEXT, name);
}

#define REAL(name) static __typeof__(&name) real_##name; if (real_##name == NULL) *(void **)&real_##name = next(#name)

static void mark_written(int fd)
{
	if (fd >= 0 && (size_t)fd < sizeof written)
		written[fd] = 1;
}

static int was_written(int fd)
{
	return fd >= 0 && (size_t)fd < sizeof written && written[fd];
}

/* Writes down which call failed, what it was about and whether anything
 * had been written there, for the test to tell a failure the run must
 * report from one it may get over. */
static void log_fault(int id, const char *about, int data)
{
	const char *path = getenv("TARNWICK_FAULT_LOG");
	if (path == NULL)
		return;
	REAL(open);
	REAL(write);
	REAL(close);
	int fd = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
	if (fd < 0)
		return;
	char line[8192];
	/* Tabs between the fields: a path may hold spaces. */
	int length = snprintf(line, sizeof line, "%s\t%s\t%s\n", names[id], about, data ? "written" : "unwritten");
	if (length > 0 && (size_t)length < sizeof line)
		(void)!real_write(fd, line, (size_t)length);
	real_close(fd);
}

/* Creates the file TARNWICK_FAULT_STOPPED names, for the test to see that
 * the call it waits for has come. */
static void say_stopped(void)
{
	const char *stopped = getenv("TARNWICK_FAULT_STOPPED");
	REAL(open);
	REAL(close);
	if (stopped != NULL)
		real_close(real_open(stopped, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

/* Counts the call and tells whether it is the one to fail, a call about
 * `path` (or, without one, the descriptor `fd`); errno is set for it. */
static int fails_about(int id, const char *path, int fd)
{
	if (!ready)
		setup();
	++calls[id];
	int error = 0;
	for (int i = 0; i < fault_count; ++i)
		if (faults[i].function == id &&
		    (faults[i].call == calls[id] || (faults[i].from_on && calls[id] > faults[i].call)))
			error = faults[i].error;
	if (error == 0)
		return 0;
	if (error == hold_here) {
		hold_pending = 1;
		return 0;
	}
	char target[4096] = "";
	if (path == NULL && fd >= 0) {
		char link[64];
		REAL(readlink);
		snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
		ssize_t n = real_readlink(link, target, sizeof target - 1);
		target[n > 0 ? n : 0] = '\0';
		path = target;
	}
	log_fault(id, path != NULL ? path : "-", was_written(fd));
	if (error == stop_here) {
		/* Says where it stands, then waits for the signal the test sends. */
		say_stopped();
		for (;;)
			pause();
	}
	errno = error == no_errno ? 0 : error;
	return 1;
}

/* Holds the call that has just been made where it stands: says so, then
 * waits until a signal comes (delivered, or held back by the program) or
 * the test says go on. Its result and errno are then returned as they were. */
static void hold(void)
{
	int saved = errno;
	/* Signals are held back but in the sleep, which one ends: one that
	 * came as the hold is said, or between the looks and the sleep, would
	 * otherwise be handled there and the wait go on. (Not ppoll, which a
	 * test takes for the program waiting for input.) */
	sigset_t all;
	sigset_t program;
	sigfillset(&all);
	sigprocmask(SIG_BLOCK, &all, &program);
	say_stopped();
	const char *go = getenv("TARNWICK_FAULT_GO");
	REAL(stat);
	for (;;) {
		struct stat st;
		sigset_t waiting;
		if ((go != NULL && real_stat(go, &st) == 0) || (sigpending(&waiting) == 0 && !sigisemptyset(&waiting)))
			break;
		struct timespec tick = {0, 1000000};
		if (pselect(0, NULL, NULL, NULL, &tick, &program) != 0 && errno == EINTR)
			break;
	}
	sigprocmask(SIG_SETMASK, &program, NULL);
	errno = saved;
}

/* The result of a call that a fault may hold before it returns. */
#define HELD(call) \
	({ \
		__typeof__(call) result_ = (call); \
		if (hold_pending) { \
			hold_pending = 0; \
			hold(); \
		} \
		result_; \
	})

#define fails_on(id, fd) fails_about(id, NULL, fd)
#define fails_at(id, path) fails_about(id, path, -1)

/* What a run leaves for the test once it ends: each function's calls, and
 * the bytes the kernel copied, each in the file its variable names. */
__attribute__((destructor)) static void write_at_exit(void)
{
	REAL(fopen);
	REAL(fclose);
	const char *counts_path = getenv("TARNWICK_FAULT_COUNTS");
	FILE *counts = counts_path != NULL ? real_fopen(counts_path, "w") : NULL;
	if (counts != NULL) {
		for (int i = 0; i < function_count; ++i)
			fprintf(counts, "%s %lu\n", names[i], calls[i]);
		real_fclose(counts);
	}
	const char *copied_path = getenv("TARNWICK_KERNEL_COPIED");
	FILE *copied = copied_path != NULL ? real_fopen(copied_path, "w") : NULL;
	if (copied != NULL) {
		fprintf(copied, "%llu\n", kernel_copied);
		real_fclose(copied);
	}
}

static int is_console(FILE *stream)
{
	return stream == stdout || stream == stderr;
}

/* The mode that open and openat take after their flags when they create a
 * file. */
#define CREATION_MODE(flags) \
	mode_t mode = 0; \
	if ((flags) & (O_CREAT | O_TMPFILE)) { \
		va_list args; \
		va_start(args, flags); \
		mode = va_arg(args, mode_t); \
		va_end(args); \
	}

static int is_exclusive_create(int flags)
{
	return (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
}

static int is_unnamed(int flags)
{
	return (flags & O_TMPFILE) == O_TMPFILE;
}

/* A file just created, held there when the test asks for it. */
static int created(int fd, int flags)
{
	if (fd >= 0 && hold_create && (is_exclusive_create(flags) || is_unnamed(flags)))
		hold_pending = 1;
	return fd;
}

/* A folder that takes no new file refuses it, and a name that is taken is
 * refused to a new file: `named` tells which this one has. */
static int refused_new(int named)
{
	if (!ready)
		setup();
	if (refuse_errno == 0 || (refuse_errno == EEXIST && !named))
		return 0;
	if (refuse_times != 0 && refused_count == refuse_times)
		return 0;
	++refused_count;
	errno = refuse_errno;
	return 1;
}

/* What a folder that takes no new file, or a file system without unnamed
 * files, does to an open. */
static int refused(int flags)
{
	if (!ready)
		setup();
	if (no_tmpfile_errno != 0 && is_unnamed(flags)) {
		errno = no_tmpfile_errno;
		return 1;
	}
	if (is_exclusive_create(flags) || is_unnamed(flags))
		return refused_new(!is_unnamed(flags));
	return 0;
}

int open(const char *path, int flags, ...)
{
	REAL(open);
	CREATION_MODE(flags);
	return HELD(fails_at(id_open, path) || refused(flags) ? -1 : created(real_open(path, flags, mode), flags));
}

int open64(const char *path, int flags, ...)
{
	REAL(open64);
	CREATION_MODE(flags);
	return HELD(fails_at(id_open, path) || refused(flags) ? -1 : created(real_open64(path, flags, mode), flags));
}

int openat(int dir, const char *path, int flags, ...)
{
	REAL(openat);
	CREATION_MODE(flags);
	return HELD(fails_at(id_openat, path) || refused(flags) ? -1 : created(real_openat(dir, path, flags, mode), flags));
}

int openat64(int dir, const char *path, int flags, ...)
{
	REAL(openat64);
	CREATION_MODE(flags);
	return HELD(fails_at(id_openat, path) || refused(flags) ? -1 : created(real_openat64(dir, path, flags, mode), flags));
}

int close(int fd)
{
	REAL(close);
	int failed = fails_on(id_close, fd);
	if (was_written(fd))
		written[fd] = 0;
	int result = real_close(fd);
	return failed ? -1 : result;
}

ssize_t read(int fd, void *buffer, size_t size)
{
	REAL(read);
	return HELD(fails_on(id_read, fd) ? -1 : real_read(fd, buffer, size));
}

ssize_t write(int fd, const void *buffer, size_t size)
{
	REAL(write);
	if (fd == STDOUT_FILENO || fd == STDERR_FILENO)
		return real_write(fd, buffer, size);
	mark_written(fd);
	return fails_on(id_write, fd) ? -1 : real_write(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
	REAL(pwrite);
	mark_written(fd);
	return fails_on(id_pwrite, fd) ? -1 : real_pwrite(fd, buffer, size, offset);
}

off_t lseek(int fd, off_t offset, int whence)
{
	REAL(lseek);
	return fails_on(id_lseek, fd) ? -1 : real_lseek(fd, offset, whence);
}

off64_t lseek64(int fd, off64_t offset, int whence)
{
	REAL(lseek64);
	return fails_on(id_lseek, fd) ? -1 : real_lseek64(fd, offset, whence);
}

ssize_t copy_file_range(int in, off64_t *in_offset, int out, off64_t *out_offset, size_t size, unsigned flags)
{
	REAL(copy_file_range);
	mark_written(out);
	if (fails_on(id_copy_file_range, out))
		return -1;
	if (short_copy != 0 && size > short_copy)
		size = short_copy;
	ssize_t moved = real_copy_file_range(in, in_offset, out, out_offset, size, flags);
	if (moved > 0)
		kernel_copied += (unsigned long long)moved;
	return moved;
}

int fsync(int fd)
{
	REAL(fsync);
	return HELD(fails_on(id_fsync, fd) ? -1 : real_fsync(fd));
}

int ftruncate(int fd, off_t size)
{
	REAL(ftruncate);
	return fails_on(id_ftruncate, fd) ? -1 : real_ftruncate(fd, size);
}

int ftruncate64(int fd, off64_t size)
{
	REAL(ftruncate64);
	return fails_on(id_ftruncate, fd) ? -1 : real_ftruncate64(fd, size);
}

/* fcntl and its 64-bit name take one argument after the command, if any;
 * it is passed on as it came. */
#define FCNTL_ARGUMENT(command) \
	va_list args; \
	va_start(args, command); \
	void *argument = va_arg(args, void *); \
	va_end(args)

int fcntl(int fd, int command, ...)
{
	REAL(fcntl);
	FCNTL_ARGUMENT(command);
	return fails_on(id_fcntl, fd) ? -1 : real_fcntl(fd, command, argument);
}

int fcntl64(int fd, int command, ...)
{
	REAL(fcntl64);
	FCNTL_ARGUMENT(command);
	return fails_on(id_fcntl, fd) ? -1 : real_fcntl64(fd, command, argument);
}

int stat(const char *path, struct stat *status)
{
	REAL(stat);
	return fails_at(id_stat, path) ? -1 : real_stat(path, status);
}

int lstat(const char *path, struct stat *status)
{
	REAL(lstat);
	return fails_at(id_lstat, path) ? -1 : real_lstat(path, status);
}

int fstat(int fd, struct stat *status)
{
	REAL(fstat);
	return fails_on(id_fstat, fd) ? -1 : real_fstat(fd, status);
}

/* Each 64-bit name calls its own real function: on a 32-bit system its
 * offsets and layouts differ from the plain one's. */
int stat64(const char *path, struct stat64 *status)
{
	REAL(stat64);
	return fails_at(id_stat, path) ? -1 : real_stat64(path, status);
}

int lstat64(const char *path, struct stat64 *status)
{
	REAL(lstat64);
	return fails_at(id_lstat, path) ? -1 : real_lstat64(path, status);
}

int fstat64(int fd, struct stat64 *status)
{
	REAL(fstat64);
	return fails_on(id_fstat, fd) ? -1 : real_fstat64(fd, status);
}

ssize_t readlink(const char *path, char *buffer, size_t size)
{
	REAL(readlink);
	return fails_at(id_readlink, path) ? -1 : real_readlink(path, buffer, size);
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
	REAL(linkat);
	return HELD(fails_at(id_linkat, to) || refused_new(1) ? -1 : real_linkat(from_dir, from, to_dir, to, flags));
}

int rename(const char *from, const char *to)
{
	REAL(rename);
	return HELD(fails_at(id_rename, to) ? -1 : real_rename(from, to));
}

int unlink(const char *path)
{
	REAL(unlink);
	return fails_at(id_unlink, path) ? -1 : real_unlink(path);
}

int remove(const char *path)
{
	REAL(remove);
	return fails_at(id_remove, path) ? -1 : real_remove(path);
}

int fchmod(int fd, mode_t mode)
{
	REAL(fchmod);
	return fails_on(id_fchmod, fd) ? -1 : real_fchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
	REAL(fchown);
	return fails_on(id_fchown, fd) ? -1 : real_fchown(fd, owner, group);
}

DIR *opendir(const char *path)
{
	REAL(opendir);
	return fails_at(id_opendir, path) ? NULL : real_opendir(path);
}

struct dirent *readdir(DIR *dir)
{
	REAL(readdir);
	return fails_on(id_readdir, dirfd(dir)) ? NULL : real_readdir(dir);
}

struct dirent64 *readdir64(DIR *dir)
{
	REAL(readdir64);
	return fails_on(id_readdir, dirfd(dir)) ? NULL : real_readdir64(dir);
}

ssize_t flistxattr(int fd, char *names, size_t size)
{
	REAL(flistxattr);
	return fails_on(id_flistxattr, fd) ? -1 : real_flistxattr(fd, names, size);
}

ssize_t fgetxattr(int fd, const char *name, void *value, size_t size)
{
	REAL(fgetxattr);
	return fails_on(id_fgetxattr, fd) ? -1 : real_fgetxattr(fd, name, value, size);
}

int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags)
{
	REAL(fsetxattr);
	return fails_on(id_fsetxattr, fd) ? -1 : real_fsetxattr(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char *name)
{
	REAL(fremovexattr);
	return fails_on(id_fremovexattr, fd) ? -1 : real_fremovexattr(fd, name);
}

FILE *fopen(const char *path, const char *mode)
{
	REAL(fopen);
	return fails_at(id_fopen, path) ? NULL : real_fopen(path, mode);
}

FILE *fopen64(const char *path, const char *mode)
{
	REAL(fopen64);
	return fails_at(id_fopen, path) ? NULL : real_fopen64(path, mode);
}

FILE *fdopen(int fd, const char *mode)
{
	REAL(fdopen);
	return fails_on(id_fdopen, fd) ? NULL : real_fdopen(fd, mode);
}

size_t fread(void *buffer, size_t size, size_t count, FILE *stream)
{
	REAL(fread);
	if (fails_on(id_fread, fileno(stream))) {
		stream->_flags |= _IO_ERR_SEEN;
		return 0;
	}
	return real_fread(buffer, size, count, stream);
}

int getc(FILE *stream)
{
	REAL(getc);
	if (stream == stdin || !fails_on(id_getc, fileno(stream)))
		return real_getc(stream);
	stream->_flags |= _IO_ERR_SEEN;
	return EOF;
}

size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream)
{
	REAL(fwrite);
	mark_written(fileno(stream));
	if (is_console(stream) || !fails_on(id_fwrite, fileno(stream)))
		return real_fwrite(buffer, size, count, stream);
	stream->_flags |= _IO_ERR_SEEN;
	return 0;
}

int fflush(FILE *stream)
{
	REAL(fflush);
	if (stream == NULL || is_console(stream) || !fails_on(id_fflush, fileno(stream)))
		return real_fflush(stream);
	return EOF;
}

int fclose(FILE *stream)
{
	REAL(fclose);
	int fd = fileno(stream);
	int failed = !is_console(stream) && fails_on(id_fclose, fd);
	int saved = errno;
	if (was_written(fd))
		written[fd] = 0;
	int result = real_fclose(stream);
	if (!failed)
		return result;
	errno = saved;
	return EOF;
}

int fseeko(FILE *stream, off_t offset, int whence)
{
	REAL(fseeko);
	return fails_on(id_fseeko, fileno(stream)) ? -1 : real_fseeko(stream, offset, whence);
}

off_t ftello(FILE *stream)
{
	REAL(ftello);
	return fails_on(id_ftello, fileno(stream)) ? -1 : real_ftello(stream);
}

int fseeko64(FILE *stream, off64_t offset, int whence)
{
	REAL(fseeko64);
	return fails_on(id_fseeko, fileno(stream)) ? -1 : real_fseeko64(stream, offset, whence);
}

off64_t ftello64(FILE *stream)
{
	REAL(ftello64);
	return fails_on(id_ftello, fileno(stream)) ? -1 : real_ftello64(stream);
}

int isatty(int fd)
{
	REAL(isatty);
	return fails_on(id_isatty, fd) ? 0 : real_isatty(fd);
}

int tcgetattr(int fd, struct termios *settings)
{
	REAL(tcgetattr);
	return fails_on(id_tcgetattr, fd) ? -1 : real_tcgetattr(fd, settings);
}

int tcsetattr(int fd, int when, const struct termios *settings)
{
	REAL(tcsetattr);
	return HELD(fails_on(id_tcsetattr, fd) ? -1 : real_tcsetattr(fd, when, settings));
}

int poll(struct pollfd *fds, nfds_t count, int timeout)
{
	REAL(poll);
	if (!ready)
		setup();
	return real_poll(fds, count, timeout > 0 && poll_wait >= 0 ? poll_wait : timeout);
}

int tcflush(int fd, int queue)
{
	REAL(tcflush);
	return fails_on(id_tcflush, fd) ? -1 : real_tcflush(fd, queue);
}

int getentropy(void *buffer, size_t length)
{
	REAL(getentropy);
	if (fails_about(id_getentropy, NULL, -1))
		return -1;
	if (entropy < 0)
		return real_getentropy(buffer, length);
	memset(buffer, entropy, length);
	return 0;
}

/* Memory running out: a request of TARNWICK_FAIL_ALLOC bytes or more
 * fails. operator new takes its memory here too, and then throws
 * std::bad_alloc, as when the system has no more to give. AddressSanitizer
 * has an allocator of its own, which it sets up through the loader before
 * anything here could stand in for it. */
#ifndef __SANITIZE_ADDRESS__
void *malloc(size_t size)
{
	static void *(*real_malloc)(size_t);
	if (real_malloc == NULL)
		*(void **)&real_malloc = next("malloc");
	if (!ready)
		setup();
	if (fail_alloc != 0 && size >= fail_alloc) {
		errno = ENOMEM;
		return NULL;
	}
	return real_malloc(size);
}
#endif

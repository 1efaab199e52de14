/*
 * A fault injector for the end-to-end tests, loaded into the program with
 * LD_PRELOAD. It stands in for the C library's file and terminal functions
 * that the program calls, makes the k-th call of one of them fail with a
 * chosen errno, and counts the calls of each, so that a test can make every
 * call fail in turn:
 *
 *   TARNWICK_FAULT=fwrite:3:28    the third fwrite fails with ENOSPC
 *   TARNWICK_FAULT_COUNTS=FILE    each function's calls, written at exit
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
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#define FUNCTIONS(X) \
	X(open) X(openat) X(close) X(read) X(write) X(pwrite) X(lseek) X(copy_file_range) X(fsync) \
	X(ftruncate) X(fcntl) X(stat) X(lstat) X(fstat) X(readlink) X(rename) X(unlink) X(remove) \
	X(fchmod) X(fchown) X(fdopen) X(fread) X(fwrite) X(fflush) X(fclose) X(fseeko) X(ftello) \
	X(isatty) X(tcgetattr) X(tcsetattr) X(tcflush)

#define ID(name) id_##name,
enum { FUNCTIONS(ID) function_count };
#define NAME(name) #name,
static const char *const names[] = { FUNCTIONS(NAME) };

static unsigned long calls[function_count];
static int fault_function = -1;
static unsigned long fault_call;
static int fault_errno;
static int ready;

static void setup(void)
{
	const char *fault = getenv("TARNWICK_FAULT");
	ready = 1;
	if (fault == NULL)
		return;
	const char *colon = strchr(fault, ':');
	if (colon == NULL)
		return;
	for (int i = 0; i < function_count; ++i)
		if (strlen(names[i]) == (size_t)(colon - fault) && strncmp(names[i], fault, (size_t)(colon - fault)) == 0)
			fault_function = i;
	char *end = NULL;
	fault_call = strtoul(colon + 1, &end, 10);
	fault_errno = *end == ':' ? atoi(end + 1) : EIO;
}

/* Counts the call and tells whether it is the one to fail; errno is set
 * for it. */
static int fails(int id)
{
	if (!ready)
		setup();
	++calls[id];
	if (id != fault_function || calls[id] != fault_call)
		return 0;
	errno = fault_errno;
	return 1;
}

static void *next(const char *name)
{
	return dlsym(RTLD_NEXT, name);
}

#define REAL(name) static __typeof__(&name) real_##name; if (real_##name == NULL) *(void **)&real_##name = next(#name)

__attribute__((destructor)) static void write_counts(void)
{
	const char *path = getenv("TARNWICK_FAULT_COUNTS");
	if (path == NULL)
		return;
	REAL(fopen);
	REAL(fclose);
	FILE *file = real_fopen(path, "w");
	if (file == NULL)
		return;
	for (int i = 0; i < function_count; ++i)
		fprintf(file, "%s %lu\n", names[i], calls[i]);
	real_fclose(file);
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

int open(const char *path, int flags, ...)
{
	REAL(open);
	CREATION_MODE(flags);
	return fails(id_open) ? -1 : real_open(path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...)
{
	REAL(openat);
	CREATION_MODE(flags);
	return fails(id_openat) ? -1 : real_openat(dir, path, flags, mode);
}

int close(int fd)
{
	REAL(close);
	int failed = fails(id_close);
	int result = real_close(fd);
	return failed ? -1 : result;
}

ssize_t read(int fd, void *buffer, size_t size)
{
	REAL(read);
	return fails(id_read) ? -1 : real_read(fd, buffer, size);
}

ssize_t write(int fd, const void *buffer, size_t size)
{
	REAL(write);
	if (fd == STDOUT_FILENO || fd == STDERR_FILENO)
		return real_write(fd, buffer, size);
	return fails(id_write) ? -1 : real_write(fd, buffer, size);
}

ssize_t pwrite(int fd, const void *buffer, size_t size, off_t offset)
{
	REAL(pwrite);
	return fails(id_pwrite) ? -1 : real_pwrite(fd, buffer, size, offset);
}

off_t lseek(int fd, off_t offset, int whence)
{
	REAL(lseek);
	return fails(id_lseek) ? -1 : real_lseek(fd, offset, whence);
}

ssize_t copy_file_range(int in, off_t *in_offset, int out, off_t *out_offset, size_t size, unsigned flags)
{
	REAL(copy_file_range);
	return fails(id_copy_file_range) ? -1 : real_copy_file_range(in, in_offset, out, out_offset, size, flags);
}

int fsync(int fd)
{
	REAL(fsync);
	return fails(id_fsync) ? -1 : real_fsync(fd);
}

int ftruncate(int fd, off_t size)
{
	REAL(ftruncate);
	return fails(id_ftruncate) ? -1 : real_ftruncate(fd, size);
}

int fcntl(int fd, int command, ...)
{
	REAL(fcntl);
	va_list args;
	va_start(args, command);
	void *argument = va_arg(args, void *);
	va_end(args);
	return fails(id_fcntl) ? -1 : real_fcntl(fd, command, argument);
}

int stat(const char *path, struct stat *status)
{
	REAL(stat);
	return fails(id_stat) ? -1 : real_stat(path, status);
}

int lstat(const char *path, struct stat *status)
{
	REAL(lstat);
	return fails(id_lstat) ? -1 : real_lstat(path, status);
}

int fstat(int fd, struct stat *status)
{
	REAL(fstat);
	return fails(id_fstat) ? -1 : real_fstat(fd, status);
}

ssize_t readlink(const char *path, char *buffer, size_t size)
{
	REAL(readlink);
	return fails(id_readlink) ? -1 : real_readlink(path, buffer, size);
}

int rename(const char *from, const char *to)
{
	REAL(rename);
	return fails(id_rename) ? -1 : real_rename(from, to);
}

int unlink(const char *path)
{
	REAL(unlink);
	return fails(id_unlink) ? -1 : real_unlink(path);
}

int remove(const char *path)
{
	REAL(remove);
	return fails(id_remove) ? -1 : real_remove(path);
}

int fchmod(int fd, mode_t mode)
{
	REAL(fchmod);
	return fails(id_fchmod) ? -1 : real_fchmod(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
	REAL(fchown);
	return fails(id_fchown) ? -1 : real_fchown(fd, owner, group);
}

FILE *fdopen(int fd, const char *mode)
{
	REAL(fdopen);
	return fails(id_fdopen) ? NULL : real_fdopen(fd, mode);
}

size_t fread(void *buffer, size_t size, size_t count, FILE *stream)
{
	REAL(fread);
	if (fails(id_fread)) {
		stream->_flags |= _IO_ERR_SEEN;
		return 0;
	}
	return real_fread(buffer, size, count, stream);
}

size_t fwrite(const void *buffer, size_t size, size_t count, FILE *stream)
{
	REAL(fwrite);
	if (is_console(stream) || !fails(id_fwrite))
		return real_fwrite(buffer, size, count, stream);
	stream->_flags |= _IO_ERR_SEEN;
	return 0;
}

int fflush(FILE *stream)
{
	REAL(fflush);
	if (stream == NULL || is_console(stream) || !fails(id_fflush))
		return real_fflush(stream);
	return EOF;
}

int fclose(FILE *stream)
{
	REAL(fclose);
	int failed = !is_console(stream) && fails(id_fclose);
	int saved = errno;
	int result = real_fclose(stream);
	if (!failed)
		return result;
	errno = saved;
	return EOF;
}

int fseeko(FILE *stream, off_t offset, int whence)
{
	REAL(fseeko);
	return fails(id_fseeko) ? -1 : real_fseeko(stream, offset, whence);
}

off_t ftello(FILE *stream)
{
	REAL(ftello);
	return fails(id_ftello) ? -1 : real_ftello(stream);
}

int isatty(int fd)
{
	REAL(isatty);
	return fails(id_isatty) ? 0 : real_isatty(fd);
}

int tcgetattr(int fd, struct termios *settings)
{
	REAL(tcgetattr);
	return fails(id_tcgetattr) ? -1 : real_tcgetattr(fd, settings);
}

int tcsetattr(int fd, int when, const struct termios *settings)
{
	REAL(tcsetattr);
	return fails(id_tcsetattr) ? -1 : real_tcsetattr(fd, when, settings);
}

int tcflush(int fd, int queue)
{
	REAL(tcflush);
	return fails(id_tcflush) ? -1 : real_tcflush(fd, queue);
}

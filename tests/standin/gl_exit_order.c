// A Linux library that standin_teardown_test.sh preloads into Wine: it puts
// one order on the two steps of a process's end that otherwise race
// (teardown_crash.sh). A killed thread's libGLdispatch thread-key
// destructor waits until libGLdispatch's last client has called
// __glDispatchFini in exit(); that call waits, a bounded time, for the
// destructors it held. Nothing else changes.
//
//   cc -shared -fPIC -o gl_exit_order.so gl_exit_order.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

// Every wait is bounded: a run this library cannot order still ends.
#define WAIT_MS 10000
#define SLOTS 8

static void (*real_destructor[SLOTS])(void*);
static int slots_used;
static int clients, finished, held;

static void say(const char* text)
{
    ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
    (void)ignored;
}

static void sleep_1ms(void)
{
    struct timespec t = {0, 1000000L};
    nanosleep(&t, 0);
}

static int all_finished(void)
{
    return __atomic_load_n(&finished, __ATOMIC_SEQ_CST) >= __atomic_load_n(&clients, __ATOMIC_SEQ_CST);
}

static void destructor_held(int slot, void* data)
{
    __atomic_add_fetch(&held, 1, __ATOMIC_SEQ_CST);
    for (int ms = 0; ms < WAIT_MS && !all_finished(); ms++)
        sleep_1ms();
    say(all_finished() ? "gl_exit_order: a thread's GL destructor runs after the GL finaliser\n"
                       : "gl_exit_order: a thread's GL destructor runs, the GL finaliser not reached\n");
    real_destructor[slot](data);
    __atomic_sub_fetch(&held, 1, __ATOMIC_SEQ_CST);
}

#define HOLD(n) \
    static void hold##n(void* data) { destructor_held(n, data); }
HOLD(0) HOLD(1) HOLD(2) HOLD(3) HOLD(4) HOLD(5) HOLD(6) HOLD(7)
static void (*const holders[SLOTS])(void*) = {hold0, hold1, hold2, hold3, hold4, hold5, hold6, hold7};

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*))
{
    int (*real)(pthread_key_t*, void (*)(void*)) = (int (*)(pthread_key_t*, void (*)(void*)))dlsym(
        RTLD_NEXT, "pthread_key_create");
    Dl_info caller;
    int from_dispatch = dladdr(__builtin_return_address(0), &caller) && caller.dli_fname &&
                        strstr(caller.dli_fname, "libGLdispatch");
    if (destructor && from_dispatch && slots_used < SLOTS) {
        int slot = slots_used++;
        real_destructor[slot] = destructor;
        return real(key, holders[slot]);
    }
    return real(key, destructor);
}

// libGLdispatch's own function: the library is loaded by the time its
// clients call it, but outside the global scope that RTLD_NEXT searches.
static void (*dispatch_function(const char* name))(void)
{
    void* library = dlopen("libGLdispatch.so.0", RTLD_LAZY | RTLD_NOLOAD);
    void* found = library ? dlsym(library, name) : 0;
    return (void (*)(void))(found ? found : dlsym(RTLD_NEXT, name));
}

void __glDispatchInit(void)
{
    void (*real)(void) = dispatch_function("__glDispatchInit");
    __atomic_add_fetch(&clients, 1, __ATOMIC_SEQ_CST);
    real();
}

void __glDispatchFini(void)
{
    void (*real)(void) = dispatch_function("__glDispatchFini");
    real();
    __atomic_add_fetch(&finished, 1, __ATOMIC_SEQ_CST);
    if (all_finished())
        for (int ms = 0; ms < WAIT_MS && __atomic_load_n(&held, __ATOMIC_SEQ_CST); ms++)
            sleep_1ms();
}

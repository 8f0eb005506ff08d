/*
 * Wraps POSIX threads, mutexes, conditions, named semaphores and lockf locks in plain records that
 * callers own. A record is first marked invalid or created, then used, then destroyed; the destroy
 * functions read its state to decide what to release, so raw memory must not reach them. Waiting
 * on a condition also needs a mutex record that the caller has locked. The functions report
 * failure through their return values and do not log.
 */
#include "core/LXDrvThreadType.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// ---- threads ---------------------------------------------------------------

void InitialInvalidLxThread(LXTHREAD* phThread) { *phThread = 0; }

bool IsValidLxThread(const LXTHREAD* phThread) { return *phThread != 0; }

bool CreateLxThread(LXTHREAD* phThread, LxThreadProc pfnStart, void* pArg, unsigned long* pdwThreadId)
{
    if (pdwThreadId)
        *pdwThreadId = 0;
    // The id goes into a local first, so a failed create leaves *phThread as it was.
    pthread_t tid;
    if (pthread_create(&tid, nullptr, pfnStart, pArg) != 0)
        return false;
    *phThread = static_cast<LXTHREAD>(tid);
    return true;
}

// Joining leaves the id in *phThread, and a thread can be joined only once. DestroyLxThread merely
// clears the id, without stopping or joining the thread, so the wait has to come before it.
bool WaitLxThread(LXTHREAD* phThread)
{
    return pthread_join(static_cast<pthread_t>(*phThread), nullptr) == 0;
}

bool DestroyLxThread(LXTHREAD* phThread)
{
    *phThread = 0;
    return true;
}

void ExitLxThread() { pthread_exit(nullptr); }

unsigned long GetCurrentLxThreadId() { return static_cast<unsigned long>(pthread_self()); }

unsigned long GetCurrentLxProcessId() { return static_cast<unsigned long>(getpid()); }

// ---- mutexes and critical sections -------------------------------------------

template <typename Rec> static void InvalidateRec(Rec* p) { p->blValid = 0; }

// Default attributes give a mutex that is not recursive: a thread that locks it again while
// holding it must not expect to get through. The lock and unlock wrappers do not look at blValid,
// so the result of the create has to be checked first.
template <typename Rec> static bool CreateMutexRec(Rec* p)
{
    p->blValid = pthread_mutex_init(&p->mutex, nullptr) == 0 ? 1 : 0;
    return p->blValid != 0;
}

template <typename Rec> static void DestroyMutexRec(Rec* p)
{
    // The flag keeps pthread_mutex_destroy away from a mutex whose creation failed or that is
    // already destroyed.
    if (p->blValid)
        pthread_mutex_destroy(&p->mutex);
    p->blValid = 0;
}

void InitialInvalidLxMutex(mutex_Info* pMutex) { InvalidateRec(pMutex); }
bool IsValidLxMutex(const mutex_Info* pMutex) { return pMutex->blValid != 0; }
bool CreateLxMutex(mutex_Info* pMutex) { return CreateMutexRec(pMutex); }
void DestroyLxMutex(mutex_Info* pMutex) { DestroyMutexRec(pMutex); }
int LockLxMutex(mutex_Info* pMutex) { return pthread_mutex_lock(&pMutex->mutex); }
int UnlockLxMutex(mutex_Info* pMutex) { return pthread_mutex_unlock(&pMutex->mutex); }

void InitialInvalidLxCriticalSection(crit_Info* pCrit) { InvalidateRec(pCrit); }
bool IsValidLxCriticalSection(const crit_Info* pCrit) { return pCrit->blValid != 0; }
bool CreateLxCriticalSection(crit_Info* pCrit) { return CreateMutexRec(pCrit); }
void DestroyLxCriticalSection(crit_Info* pCrit) { DestroyMutexRec(pCrit); }
int EnterLxCriticalSection(crit_Info* pCrit) { return pthread_mutex_lock(&pCrit->mutex); }
int LeaveLxCriticalSection(crit_Info* pCrit) { return pthread_mutex_unlock(&pCrit->mutex); }

// ---- conditions ------------------------------------------------------------------

void InitialInvalidLxCondition(cond_Info* pCond) { InvalidateRec(pCond); }
bool IsValidLxCondition(const cond_Info* pCond) { return pCond->blValid != 0; }

bool CreateLxCondition(cond_Info* pCond)
{
    pCond->blValid = pthread_cond_init(&pCond->cond, nullptr) == 0 ? 1 : 0;
    return pCond->blValid != 0;
}

void DestroyLxCondition(cond_Info* pCond)
{
    if (pCond->blValid)
        pthread_cond_destroy(&pCond->cond);
    pCond->blValid = 0;
}

// The caller must hold pMutex; the wait gives it up and holds it again on return. Wake-ups can
// come without a signal, so the awaited state has to be tested again in a loop.
int WaitLxCondition(cond_Info* pCond, mutex_Info* pMutex)
{
    return pthread_cond_wait(&pCond->cond, &pMutex->mutex);
}

timespec LxConditionDeadline(const timeval& tvNow, unsigned long dwMilliseconds)
{
    // The part of the wait below one second and the current microseconds are added in nanoseconds,
    // and a full second carries over, as tv_nsec must stay below 1000000000. With now = 10 s
    // 900000 us and 2500 ms, n is 1400000000, which gives 13 s and 400000000 ns.
    const unsigned long long n =
        (dwMilliseconds % 1000ull) * 1000000ull + static_cast<unsigned long long>(tvNow.tv_usec) * 1000ull;
    timespec ts;
    ts.tv_sec = tvNow.tv_sec + static_cast<time_t>(dwMilliseconds / 1000) + static_cast<time_t>(n / 1000000000ull);
    ts.tv_nsec = static_cast<long>(n % 1000000000ull);
    return ts;
}

int TimedWaitLxCondition(cond_Info* pCond, mutex_Info* pMutex, unsigned long dwMilliseconds)
{
    timeval tvNow;
    // A condition made with default attributes measures its deadline on the real-time clock, the
    // one read here. The deadline is absolute, so setting the system clock during the wait changes
    // its length. A timeout returns ETIMEDOUT.
    gettimeofday(&tvNow, nullptr);
    const timespec ts = LxConditionDeadline(tvNow, dwMilliseconds);
    return pthread_cond_timedwait(&pCond->cond, &pMutex->mutex, &ts);
}

int SignalLxCondition(cond_Info* pCond) { return pthread_cond_signal(&pCond->cond); }

// ---- named semaphores ----------------------------------------------------------

void InitialInvalidLxSemaphore(sem_Info* pSem)
{
    pSem->pSem = nullptr;
    pSem->blCreated = 0;
    pSem->szName[0] = '\0';
}

bool IsValidLxSemaphore(const sem_Info* pSem) { return pSem->pSem != nullptr; }

bool CreateLxSemaphore(sem_Info* pSem, const char* pszName, unsigned int uInitialValue)
{
    InitialInvalidLxSemaphore(pSem);
    if (!pszName || std::strlen(pszName) >= sizeof pSem->szName)
        return false;
    // O_EXCL tells a semaphore made here from one that already existed, which decides who removes
    // the name later.
    sem_t* p = sem_open(pszName, O_CREAT | O_EXCL, 0666, uInitialValue);
    if (p != SEM_FAILED) {
        pSem->blCreated = 1;
    } else {
        // An existing semaphore keeps its current count; uInitialValue has no effect on it, and
        // blCreated stays 0.
        p = sem_open(pszName, O_RDONLY);
        if (p == SEM_FAILED)
            return false;
    }
    pSem->pSem = p;
    std::snprintf(pSem->szName, sizeof pSem->szName, "%s", pszName);
    return true;
}

bool DestroyLxSemaphore(sem_Info* pSem)
{
    if (pSem->pSem) {
        sem_close(pSem->pSem);
        // Only the record that created the name unlinks it. Holders that still have it open can go
        // on using it, but a later create under that name makes a separate semaphore.
        if (pSem->blCreated)
            sem_unlink(pSem->szName);
    }
    InitialInvalidLxSemaphore(pSem);
    return true;
}

bool TryWaitLxSemaphore(sem_Info* pSem) { return pSem->pSem && sem_trywait(pSem->pSem) == 0; }

int PostLxSemaphore(sem_Info* pSem) { return pSem->pSem ? sem_post(pSem->pSem) : EINVAL; }

// ---- lock files ------------------------------------------------------------------

void InitialInvalidLxLockf(lockf_Info* pLock)
{
    pLock->fd = -1;
    pLock->szPath[0] = '\0';
}

bool IsValidLxLockf(const lockf_Info* pLock) { return pLock->fd != -1; }

// Opens or makes the file without locking it. An overlong path is refused rather than cut, since a
// cut path would name another file.
bool CreateLxLockf(lockf_Info* pLock, const char* pszPath)
{
    InitialInvalidLxLockf(pLock);
    if (!pszPath || std::strlen(pszPath) >= sizeof pLock->szPath)
        return false;
    // Lock files live in shared folders: never follow a planted link.
    const int fd = open(pszPath, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    pLock->fd = fd;
    std::snprintf(pLock->szPath, sizeof pLock->szPath, "%s", pszPath);
    return true;
}

bool DestroyLxLockf(lockf_Info* pLock)
{
    // Closing the descriptor also drops the process's lock on the file. The file itself stays on
    // disk.
    if (pLock->fd != -1)
        close(pLock->fd);
    InitialInvalidLxLockf(pLock);
    return true;
}

// lockf locks belong to the process, so they do not keep two threads of one process apart. Length
// 0 means from the current offset to the end; nothing here moves the offset from 0, so the whole
// file is covered.
bool LockLxLockf(lockf_Info* pLock, unsigned int dwSeconds, bool blBlocking)
{
    (void)blBlocking; // a timed lock polls in both modes; an alarm may hit any thread of the host
    if (pLock->fd == -1)
        return false;
    // Zero seconds waits without limit, and a signal that interrupts the wait just starts it
    // again.
    if (dwSeconds == 0) {
        int rc;
        do {
            rc = lockf(pLock->fd, F_LOCK, 0);
        } while (rc != 0 && errno == EINTR);
        return rc == 0;
    }
    // Ten tries a second: 3 seconds make 30 tries with a pause of 100 ms after each, then false.
    for (unsigned long i = 0; i < static_cast<unsigned long>(dwSeconds) * 10; ++i) {
        if (lockf(pLock->fd, F_TLOCK, 0) == 0)
            return true;
        // EAGAIN and EACCES mean that another process holds the lock, and EINTR is a signal; other
        // errors would not pass with time, so they end the polling.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        usleep(100 * 1000);
    }
    return false;
}

int UnlockLxLockf(lockf_Info* pLock) { return lockf(pLock->fd, F_ULOCK, 0); }

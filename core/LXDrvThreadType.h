// Thin wrappers over POSIX threads, mutexes, conditions, named semaphores and
// lockf file locks. Each record carries a validity flag so that destroying a
// record that was never created (or destroying it twice) is harmless.
#pragma once

#include <pthread.h>
#include <semaphore.h>
#include <sys/time.h>

#include <cstdint>
#include <ctime>

typedef unsigned long LXTHREAD;            // POSIX thread id; 0 = no thread
typedef void* (*LxThreadProc)(void* pArg);

struct mutex_Info {
    pthread_mutex_t mutex;
    uint8_t blValid;
};

struct crit_Info {
    pthread_mutex_t mutex;
    uint8_t blValid;
};

struct cond_Info {
    pthread_cond_t cond;
    uint8_t blValid;
};

constexpr int LX_SEM_NAME_MAX = 256;
struct sem_Info {
    sem_t* pSem;
    uint8_t blCreated;
    char szName[LX_SEM_NAME_MAX];
};

constexpr int LX_LOCKF_PATH_MAX = 260;
struct lockf_Info {
    int32_t fd;
    char szPath[LX_LOCKF_PATH_MAX];
};

// Threads. C linkage: the classic drivers export them under these names.
extern "C" {
void InitialInvalidLxThread(LXTHREAD* phThread);
bool IsValidLxThread(const LXTHREAD* phThread);
bool CreateLxThread(LXTHREAD* phThread, LxThreadProc pfnStart, void* pArg, unsigned long* pdwThreadId);
bool WaitLxThread(LXTHREAD* phThread);
bool DestroyLxThread(LXTHREAD* phThread);
[[noreturn]] void ExitLxThread();
unsigned long GetCurrentLxThreadId();
unsigned long GetCurrentLxProcessId();
}

// The record wrappers below are this tree's own (C++ linkage, never exported).

// Mutexes
void InitialInvalidLxMutex(mutex_Info* pMutex);
bool IsValidLxMutex(const mutex_Info* pMutex);
bool CreateLxMutex(mutex_Info* pMutex);
void DestroyLxMutex(mutex_Info* pMutex);
int LockLxMutex(mutex_Info* pMutex);
int UnlockLxMutex(mutex_Info* pMutex);

// Critical sections (plain mutexes)
void InitialInvalidLxCriticalSection(crit_Info* pCrit);
bool IsValidLxCriticalSection(const crit_Info* pCrit);
bool CreateLxCriticalSection(crit_Info* pCrit);
void DestroyLxCriticalSection(crit_Info* pCrit);
int EnterLxCriticalSection(crit_Info* pCrit);
int LeaveLxCriticalSection(crit_Info* pCrit);

// Conditions
void InitialInvalidLxCondition(cond_Info* pCond);
bool IsValidLxCondition(const cond_Info* pCond);
bool CreateLxCondition(cond_Info* pCond);
void DestroyLxCondition(cond_Info* pCond);
int WaitLxCondition(cond_Info* pCond, mutex_Info* pMutex);
int TimedWaitLxCondition(cond_Info* pCond, mutex_Info* pMutex, unsigned long dwMilliseconds);
int SignalLxCondition(cond_Info* pCond);

// Deadline of TimedWaitLxCondition: wall-clock now plus the milliseconds.
timespec LxConditionDeadline(const timeval& tvNow, unsigned long dwMilliseconds);

// Named semaphores
void InitialInvalidLxSemaphore(sem_Info* pSem);
bool IsValidLxSemaphore(const sem_Info* pSem);
bool CreateLxSemaphore(sem_Info* pSem, const char* pszName, unsigned int uInitialValue);
bool DestroyLxSemaphore(sem_Info* pSem);
bool TryWaitLxSemaphore(sem_Info* pSem);
int PostLxSemaphore(sem_Info* pSem);

// Lock files
void InitialInvalidLxLockf(lockf_Info* pLock);
bool IsValidLxLockf(const lockf_Info* pLock);
bool CreateLxLockf(lockf_Info* pLock, const char* pszPath);
bool DestroyLxLockf(lockf_Info* pLock);
bool LockLxLockf(lockf_Info* pLock, unsigned int dwSeconds, bool blBlocking);
int UnlockLxLockf(lockf_Info* pLock);

// RAII guard over a wrapper mutex, for the driver's own code paths.
class LxMutexGuard {
public:
    explicit LxMutexGuard(mutex_Info* pMutex) : m_pMutex(pMutex) { LockLxMutex(m_pMutex); }
    ~LxMutexGuard() { UnlockLxMutex(m_pMutex); }
    LxMutexGuard(const LxMutexGuard&) = delete;
    LxMutexGuard& operator=(const LxMutexGuard&) = delete;
private:
    mutex_Info* m_pMutex;
};

class LxCriticalSectionGuard {
public:
    explicit LxCriticalSectionGuard(crit_Info* pCrit) : m_pCrit(pCrit) { EnterLxCriticalSection(m_pCrit); }
    ~LxCriticalSectionGuard() { LeaveLxCriticalSection(m_pCrit); }
    LxCriticalSectionGuard(const LxCriticalSectionGuard&) = delete;
    LxCriticalSectionGuard& operator=(const LxCriticalSectionGuard&) = delete;
private:
    crit_Info* m_pCrit;
};

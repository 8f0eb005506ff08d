/*
 * Passes each lock and condition call straight to pthreads, so a mutex and a critical section are
 * the same kind of object here. Nothing records whether an object exists: create it before its
 * first use and destroy it once no thread holds or waits on it.
 */
#include "classic/LxThreadType.h"

void InitialInvalidLxMutex(pthread_mutex_t*) {}
void InitialInvalidLxCriticalSection(pthread_mutex_t*) {}
void InitialInvalidLxCondition(pthread_cond_t*) {}
bool IsValidLxMutex(pthread_mutex_t*) { return true; }
bool IsValidLxCriticalSection(pthread_mutex_t*) { return true; }
bool IsValidLxCondition(pthread_cond_t*) { return true; }

// Default attributes do not promise a recursive mutex, so a thread must not lock one it already
// holds.
bool CreateLxMutex(pthread_mutex_t* pMutex) { return pthread_mutex_init(pMutex, nullptr) == 0; }
bool CreateLxCriticalSection(pthread_mutex_t* pMutex) { return CreateLxMutex(pMutex); }
bool CreateLxCondition(pthread_cond_t* pCond) { return pthread_cond_init(pCond, nullptr) == 0; }

int LockLxMutex(pthread_mutex_t* pMutex) { return pthread_mutex_lock(pMutex); }
int EnterLxCriticalSection(pthread_mutex_t* pMutex) { return pthread_mutex_lock(pMutex); }
int UnlockLxMutex(pthread_mutex_t* pMutex) { return pthread_mutex_unlock(pMutex); }
int LeaveLxCriticalSection(pthread_mutex_t* pMutex) { return pthread_mutex_unlock(pMutex); }
int SignalLxCondition(pthread_cond_t* pCond) { return pthread_cond_signal(pCond); }
// The caller must hold pMutex, which is released during the wait and held again on return. Wakeups
// without a signal are possible, so test the awaited condition in a loop.
int WaitLxCondition(pthread_cond_t* pCond, pthread_mutex_t* pMutex) { return pthread_cond_wait(pCond, pMutex); }

bool DestroyLxMutex(pthread_mutex_t* pMutex) { return pthread_mutex_destroy(pMutex) == 0; }
bool DestroyLxCriticalSection(pthread_mutex_t* pMutex) { return DestroyLxMutex(pMutex); }
bool DestroyLxCondition(pthread_cond_t* pCond) { return pthread_cond_destroy(pCond) == 0; }

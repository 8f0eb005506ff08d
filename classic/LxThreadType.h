// The classic drivers' lock and condition wrappers: they take the POSIX
// objects themselves and carry no validity flag, so every validity test
// answers true and every invalidation does nothing. The thread functions are
// the shared ones of core/LXDrvThreadType.h.
#pragma once

#include "core/LXDrvThreadType.h"

#include <pthread.h>

extern "C" {

void InitialInvalidLxMutex(pthread_mutex_t* pMutex);
void InitialInvalidLxCriticalSection(pthread_mutex_t* pMutex);
void InitialInvalidLxCondition(pthread_cond_t* pCond);
bool IsValidLxMutex(pthread_mutex_t* pMutex);
bool IsValidLxCriticalSection(pthread_mutex_t* pMutex);
bool IsValidLxCondition(pthread_cond_t* pCond);

// True when the object was initialised (default attributes).
bool CreateLxMutex(pthread_mutex_t* pMutex);
bool CreateLxCriticalSection(pthread_mutex_t* pMutex);
bool CreateLxCondition(pthread_cond_t* pCond);

// The POSIX result: 0 is success.
int LockLxMutex(pthread_mutex_t* pMutex);
int EnterLxCriticalSection(pthread_mutex_t* pMutex);
int UnlockLxMutex(pthread_mutex_t* pMutex);
int LeaveLxCriticalSection(pthread_mutex_t* pMutex);
int SignalLxCondition(pthread_cond_t* pCond);
int WaitLxCondition(pthread_cond_t* pCond, pthread_mutex_t* pMutex);

// True when the object was destroyed.
bool DestroyLxMutex(pthread_mutex_t* pMutex);
bool DestroyLxCriticalSection(pthread_mutex_t* pMutex);
bool DestroyLxCondition(pthread_cond_t* pCond);

} // extern "C"

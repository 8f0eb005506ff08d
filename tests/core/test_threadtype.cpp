/*
 * Tests the thread, mutex, condition, critical section, semaphore and file lock wrappers against
 * the real system calls. Objects follow one life cycle: create or mark invalid, use, destroy,
 * after which the validity query must answer false. Timed waits are measured on the steady clock
 * with a margin below the nominal time. The file lock tests use LockHolder, a forked child that
 * keeps the lock until its pipe is closed, so that the contention comes from another process.
 */
#include "core/LXDrvThreadType.h"

#include "support/TestDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct DeadlineCase {
    long sec, usec;
    unsigned long ms;
    long wantSec, wantNsec;
};

// A nanosecond field of 1000000000 or more makes a timed wait fail with EINVAL, so the sum has to
// be carried. In the first row 700000000 + 500000000 gives 1200000000, which becomes one more
// second and 200000000: 100 + 1 + 1 = 102.
TEST(LxCondition, DeadlineCarriesNanosecondsIntoSeconds)
{
    const DeadlineCase cases[] = {
        {100, 700000, 1500, 102, 200000000},  // S+0.7 s plus 1.5 s
        {100, 0, 0, 100, 0},
        {100, 999999, 999, 101, 998999000},
        {100, 500000, 1000, 101, 500000000},
        {100, 1, 86400000, 86500, 1000},
    };
    for (const auto& c : cases) {
        timeval now{c.sec, c.usec};
        const timespec ts = LxConditionDeadline(now, c.ms);
        EXPECT_EQ(ts.tv_sec, c.wantSec) << c.ms;
        EXPECT_EQ(ts.tv_nsec, c.wantNsec) << c.ms;
    }
}

TEST(LxCondition, TimedWaitReallyTimesOut)
{
    mutex_Info m;
    cond_Info c;
    ASSERT_TRUE(CreateLxMutex(&m));
    ASSERT_TRUE(CreateLxCondition(&c));
    // The wait releases this mutex while it sleeps and takes it again before it returns, so the
    // caller must hold it.
    LockLxMutex(&m);
    const auto t0 = std::chrono::steady_clock::now();
    int rc;
    do {
        rc = TimedWaitLxCondition(&c, &m, 150);
    } while (rc == 0); // spurious wake-ups are allowed
    const auto waited = std::chrono::steady_clock::now() - t0;
    UnlockLxMutex(&m);
    EXPECT_EQ(rc, ETIMEDOUT);
    // 10 ms of slack, since the deadline and this measurement need not come from the same clock
    // reading.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 140);
    DestroyLxCondition(&c);
    DestroyLxMutex(&m);
}

TEST(LxCondition, SignalWakesAWaiter)
{
    struct Shared {
        mutex_Info m;
        cond_Info c;
        bool ready = false;
    } s;
    ASSERT_TRUE(CreateLxMutex(&s.m));
    ASSERT_TRUE(CreateLxCondition(&s.c));
    LXTHREAD h;
    InitialInvalidLxThread(&h);
    // A nonzero start value proves that CreateLxThread writes 0 here.
    unsigned long id = 123;
    ASSERT_TRUE(CreateLxThread(
        &h,
        [](void* p) -> void* {
            auto* s = static_cast<Shared*>(p);
            LockLxMutex(&s->m);
            // Set under the mutex, so the change cannot fall between the waiter's test of ready
            // and its sleep, where the signal would be lost.
            s->ready = true;
            SignalLxCondition(&s->c);
            UnlockLxMutex(&s->m);
            return nullptr;
        },
        &s, &id));
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(IsValidLxThread(&h));
    LockLxMutex(&s.m);
    // If the thread has already run, ready is true and no wait takes place. The loop also absorbs
    // spurious wake-ups.
    while (!s.ready)
        ASSERT_NE(TimedWaitLxCondition(&s.c, &s.m, 5000), ETIMEDOUT);
    UnlockLxMutex(&s.m);
    // The thread uses s, which lives on this stack frame, so it must have ended before the
    // condition and mutex are destroyed.
    EXPECT_TRUE(WaitLxThread(&h));
    EXPECT_TRUE(DestroyLxThread(&h));
    EXPECT_FALSE(IsValidLxThread(&h));
    DestroyLxCondition(&s.c);
    DestroyLxMutex(&s.m);
}

TEST(LxWrappers, DestroyIsHarmlessForUncreatedAndTwice)
{
    mutex_Info m;
    crit_Info cs;
    cond_Info c;
    InitialInvalidLxMutex(&m);
    InitialInvalidLxCriticalSection(&cs);
    InitialInvalidLxCondition(&c);
    EXPECT_FALSE(IsValidLxMutex(&m));
    DestroyLxMutex(&m);
    DestroyLxCriticalSection(&cs);
    DestroyLxCondition(&c);

    ASSERT_TRUE(CreateLxMutex(&m));
    ASSERT_TRUE(CreateLxCriticalSection(&cs));
    ASSERT_TRUE(CreateLxCondition(&c));
    EXPECT_TRUE(IsValidLxMutex(&m) && IsValidLxCriticalSection(&cs) && IsValidLxCondition(&c));
    EXPECT_EQ(EnterLxCriticalSection(&cs), 0);
    EXPECT_EQ(LeaveLxCriticalSection(&cs), 0);
    // The second pass meets objects that the first has already destroyed.
    for (int i = 0; i < 2; ++i) {
        DestroyLxMutex(&m);
        DestroyLxCriticalSection(&cs);
        DestroyLxCondition(&c);
    }
    EXPECT_FALSE(IsValidLxMutex(&m) || IsValidLxCriticalSection(&cs) || IsValidLxCondition(&c));
}

TEST(LxSemaphore, ExistingNameIsOpenedAndLeftInPlace)
{
    // The process id keeps parallel runs from meeting on the same system-wide name.
    const std::string name = "/lxtest_sem_" + std::to_string(getpid());
    sem_Info a, b;
    ASSERT_TRUE(CreateLxSemaphore(&a, name.c_str(), 1));
    EXPECT_EQ(a.blCreated, 1);
    ASSERT_TRUE(CreateLxSemaphore(&b, name.c_str(), 5));
    EXPECT_EQ(b.blCreated, 0);
    // Both handles share one count of 1. Taking it through b leaves 0, so the attempt through a
    // fails; had the 5 of the second call been applied, it would succeed.
    EXPECT_TRUE(TryWaitLxSemaphore(&b)); // the first creator's value counts
    EXPECT_FALSE(TryWaitLxSemaphore(&a));
    EXPECT_EQ(PostLxSemaphore(&a), 0);
    EXPECT_TRUE(DestroyLxSemaphore(&b));
    EXPECT_FALSE(IsValidLxSemaphore(&b));

    // Without O_CREAT the call succeeds only if the name still exists.
    sem_t* still = sem_open(name.c_str(), 0);
    EXPECT_NE(still, SEM_FAILED) << "the non-creator must not unlink the name";
    if (still != SEM_FAILED)
        sem_close(still);
    EXPECT_TRUE(DestroyLxSemaphore(&a));
    EXPECT_EQ(sem_open(name.c_str(), 0), SEM_FAILED);
}

// A child process holds the lock until told to let go.
class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        // The child reports over up whether it got the lock, and waits on down for its release.
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(up[0]);
            // While the child kept its own copy of the write end, its read would never see the end
            // of the pipe and Release would wait forever.
            close(down[1]);
            lockf_Info l;
            char c = 0;
            if (CreateLxLockf(&l, path.c_str()) && LockLxLockf(&l, 0, true))
                c = 1;
            (void)!write(up[1], &c, 1);
            (void)!read(down[0], &c, 1);
            // Leaves without running the exit handlers and destructors inherited from the test
            // process. The system drops the lock as the process ends.
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        m_release = down[1];
        char c = 0;
        // Blocks until the child has reported. If the child dies first, the read returns 0 and the
        // lock counts as not held.
        m_held = read(up[0], &c, 1) == 1 && c == 1;
        close(up[0]);
    }
    ~LockHolder() { Release(); }
    void Release()
    {
        if (m_pid > 0) {
            // Closing the pipe ends the child's read, and waitpid returns once it is gone, so the
            // lock is free afterwards. Setting m_pid to -1 turns a later call, such as the
            // destructor's, into a no-op.
            close(m_release);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_held = false;
};

TEST(LxLockf, TimedLocksGiveUpWhileAnotherProcessHoldsTheFile)
{
    TestDir dir;
    const std::string path = dir / "lock";
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());

    lockf_Info l;
    ASSERT_TRUE(CreateLxLockf(&l, path.c_str()));
    EXPECT_TRUE(IsValidLxLockf(&l));
    for (bool blocking : {false, true}) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(LockLxLockf(&l, 1, blocking)) << blocking;
        EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
    }
    holder.Release();
    EXPECT_TRUE(LockLxLockf(&l, 1, true));
    EXPECT_EQ(UnlockLxLockf(&l), 0);
    EXPECT_TRUE(DestroyLxLockf(&l));
    EXPECT_FALSE(IsValidLxLockf(&l));
}

TEST(LxLockf, TimedLockIgnoresTheHostsAlarm)
{
    // The host's own SIGALRM handler and pending alarm are not touched.
    static std::atomic<int> fired{0};
    struct sigaction sa {}, old {};
    sa.sa_handler = [](int) { fired = 1; };
    sigaction(SIGALRM, &sa, &old);
    // Far longer than the 1 s lock wait, so an alarm used inside the lock would show up as a lost
    // remainder or a fired handler.
    alarm(30);

    TestDir dir;
    const std::string path = dir / "lock";
    LockHolder holder(path);
    ASSERT_TRUE(holder.held());
    lockf_Info l;
    ASSERT_TRUE(CreateLxLockf(&l, path.c_str()));
    EXPECT_FALSE(LockLxLockf(&l, 1, true));
    // Returns the seconds left and cancels the alarm. This must come before the old handler is
    // restored, or a late signal would reach that one.
    const unsigned left = alarm(0);
    EXPECT_GT(left, 25u);
    EXPECT_EQ(fired.load(), 0);
    sigaction(SIGALRM, &old, nullptr);
    DestroyLxLockf(&l);
}

TEST(LxLockf, RefusesLinksAndCreatesPrivateFiles)
{
    TestDir dir;
    const std::string target = dir.Write("target", "x");
    const std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    lockf_Info l;
    // The link's target exists and can be opened, so the refusal is due to the link itself.
    EXPECT_FALSE(CreateLxLockf(&l, link.c_str()));
    EXPECT_FALSE(IsValidLxLockf(&l));

    const std::string fresh = dir / "fresh";
    ASSERT_TRUE(CreateLxLockf(&l, fresh.c_str()));
    struct stat st;
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    // Only the owner may read or write the new file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_STREQ(l.szPath, fresh.c_str());
    DestroyLxLockf(&l);

    EXPECT_FALSE(CreateLxLockf(&l, std::string(400, 'a').c_str()));
}

} // namespace

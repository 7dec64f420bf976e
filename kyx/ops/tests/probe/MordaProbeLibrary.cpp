// A recording Kyx library object behind the MordaDataProc natives, for the Java tests of what the natives
// hand the library and how they carry its answers back. Each typed operation appends one line describing
// its arguments and answers the Ret the test set; the library-level methods and the one controller of its
// tree (id 7, carrying a recording "createLogicalDrive") record the same way. It also stands in for
// storkyx's library object, entry lock and kyxFinish. The test drives it through the static natives of
// com.vek.sysmgt.tolvino.dataproc.bridgetest.KyxProbeControl.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "jni/JavaText.h"
#include "kyx/StorKyxLibrary.h"
#include "kyx/core/AdapterC.h"
#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/OperationMethods.h"
#include "kyx/core/StorLibC.h"
#include "kyx/core/SystemC.h"
#include "kyx/core/Task.h"
#include "kyx/core/VStream.h"
#include "kyx/kyxx.h"
#include "storlib/Addr.h"
#include "storlib/LogicalDriveSpec.h"
#include "storlib/Ret.h"

namespace {

// Id of the tree's single controller. probeController hands the same value to Java, so a test can
// address that node without repeating the number.
constexpr uint32_t kProbeController = 7;

// Each recorded call adds one line ending in a newline. The text lives outside the library object,
// so lines from before and after a kyxFinish end up in one log until takeCalls empties it.
std::string calls;
// Shared by the typed operations and the tree's methods. It stays as set until the next setAnswer,
// also across kyxFinish and a new library object.
Ret answer;
// Held as raw bytes with an explicit size, so a zero byte set by a test is written and copied like
// any other.
std::string text = "<probe/>";
long long logLength = -1;  // what getControllerLog leaves in the length cell; -1: the text's length
uint32_t countAnswer = 0;
// Copied out by getTasks on each call and not used up, so repeated calls answer the same tasks
// until setTasks replaces them.
std::vector<Task> taskAnswer;
// Raised by ProbeLib's constructor and lowered by its destructor, so a test can tell that
// kyxFinish really deleted the object and that no second one was made.
int live = 0;
bool failCreate = false;
// Operations reached while the entry lock was free.
int unlockedCalls = 0;

// Recursive, so a thread that already holds it can enter kyxFinish or another locking entry
// without blocking on itself.
std::recursive_mutex lock;
// Null until ensureLibrary makes the object, and null again after kyxFinish.
KyxStorLibC* library = nullptr;

// Prints through the signed type so that an id of all one bits reads as Java passes it: 0xFFFFFFFF
// becomes "-1", not "4294967295".
std::string num(uint32_t v) { return std::to_string(static_cast<int32_t>(v)); }

// Fixed order: adapter, array, logical drive, channel, device, chunk. Controller 7, channel 1,
// device 2 and zeros elsewhere give "7,0,0,1,2,0". The Java tests compare this text, so a change
// of order changes what they must expect.
std::string addr(const Addr& a) {
    return num(a.getAdapterID()) + "," + num(a.getArrayID()) + "," + num(a.getLogicalDriveID()) + "," +
           num(a.getChannelID()) + "," + num(a.getDeviceID()) + "," + num(a.getChunkID());
}

// Keeps the collection's order and puts each address in its own brackets. An empty collection
// gives an empty string, so the recorded line then ends its list= part with nothing.
std::string list(const AddrCollection& addrs) {
    std::string s;
    for (const Addr& a : addrs) s += "[" + addr(a) + "]";
    return s;
}

// One bracket per chunk: channel, device, start block, block count, group, type. Channel 0, device
// 1, start 128, 1000 blocks, group 0, type 2 give "[0:1:128:1000:0:2]". Block values are printed
// at their full width, while the ids go through num and can read as negative.
std::string chunks(const std::vector<ChunkSpec>& specs) {
    std::string s;
    for (const ChunkSpec& c : specs) {
        s += "[" + num(c.getChannelID()) + ":" + num(c.getDeviceID()) + ":" + std::to_string(c.getStartBlock()) + ":" +
             std::to_string(c.getNumBlocks()) + ":" + num(c.getGroupNum()) + ":" + std::to_string(c.getChunkType()) +
             "]";
    }
    return s;
}

// Whether this thread holds the entry lock: another thread cannot take it then.
bool lockHeld() {
    bool taken = false;
    // The attempt needs a thread of its own: the lock is recursive, so try_lock from the thread
    // that holds it would succeed and prove nothing. The helper gives back what it took, because a
    // mutex must be unlocked by its owner, and join makes the result ready before it is read.
    std::thread([&] {
        taken = lock.try_lock();
        if (taken) lock.unlock();
    }).join();
    return !taken;
}

// The lock check comes first and does not stop the call: an operation reached without the lock is
// counted and still leaves its line, so a test sees both which call it was and that it came
// unlocked.
void record(const std::string& line) {
    if (!lockHeld()) ++unlockedCalls;
    calls += line + "\n";
}

// The common body of operations that have nothing to hand back but a Ret. The line is written
// whatever the answer is, so a test that sets a failure still sees the arguments.
Ret recorded(const std::string& line) {
    record(line);
    return answer;
}

// Reached as a method of the tree, so it answers a plain int: the return word of the set Ret. The
// other thirteen words do not travel this way.
class ProbeBuildConfig : public BuildConfigMethod {
public:
    using BuildConfigMethod::BuildConfigMethod;
    int buildConfig(ApiXmlWriter&) override {
        record("buildConfig");
        return answer.getReturn();
    }
};

// Records the count as the caller passed it in, before overwriting it. The count is written even
// when the answer is a failure, which lets a test see whether the caller passes it on regardless.
class ProbeControllerCount : public GetControllerCountMethod {
public:
    using GetControllerCountMethod::GetControllerCountMethod;
    int getControllerCount(unsigned long& count, ApiXmlWriter&) override {
        record("getControllerCount in=" + std::to_string(count));
        count = countAnswer;
        return answer.getReturn();
    }
};

// Records the number of chunks and the last chunk in place of the whole list: a right count with
// the right last entry shows that a long list arrived to its end, and the line stays short.
class ProbeCreateLogicalDrive : public CreateLogicalDriveMethod {
public:
    using CreateLogicalDriveMethod::CreateLogicalDriveMethod;
    int createLogicalDrive(const LogicalDriveSpec& spec, ApiXmlWriter&) override {
        std::string line = "createLogicalDrive raid=" + std::to_string(spec.raidLevel) + " name=" + spec.getName() +
                           " chunks=" + std::to_string(spec.getChunkCount());
        // Without chunks there is no last one to index, so the line ends at "chunks=0".
        if (spec.getChunkCount() > 0) {
            const ChunkSpec& last = spec.getChunk(spec.getChunkCount() - 1);
            line += " last=" + num(last.getChannelID()) + ":" + num(last.getDeviceID()) + ":" +
                    std::to_string(last.getStartBlock()) + ":" + std::to_string(last.getNumBlocks());
        }
        record(line);
        return answer.getReturn();
    }
};

class ProbeLib : public KyxStorLibC {
public:
    // The base class gets factories for the two library-level methods, each called with the object
    // that will own the method. The body then builds the smallest tree the natives need: a system
    // under the library and one controller under the system.
    ProbeLib()
        : KyxStorLibC([](StorObjectC* owner) { return new ProbeBuildConfig(owner); },
                      [](StorObjectC* owner) { return new ProbeControllerCount(owner); }) {
        ++live;
        auto* system = new SystemC(this);
        setSystem(system);
        auto* controller = new AdapterC(system, 1280, kProbeController, 0, "", "", "", 0, false);
        // The pointer is not kept: the controller passed to the constructor is the method's only
        // link to the tree, so the controller has to exist first.
        new ProbeCreateLogicalDrive(controller);
    }
    ~ProbeLib() override { --live; }

    // The events are the test's bytes, written into whichever writer the caller gave.
    Ret getEvents(const Addr& a, unsigned long first, ApiXmlWriter& data) override {
        // Ends in "own" when the caller passed the library's own data writer and in "other" for
        // any other writer, decided by address and not by content.
        record("getEvents a=" + addr(a) + " first=" + std::to_string(first) +
               (&data == &getDataWriter() ? " own" : " other"));
        // Reset first, so the writer holds exactly the test's bytes and nothing left from an
        // earlier use.
        data.getStream().reset();
        data.getStream().write(text.data(), text.size());
        return answer;
    }
    Ret getControllerLog(const Addr& a, EnumLogTypeRequest type, char* buffer, unsigned long& length) override {
        // Read before the copy below overwrites them: the first byte and the length show how the
        // caller prepared its buffer. The buffer must therefore hold at least one readable byte.
        record("getControllerLog a=" + addr(a) + " type=" + std::to_string(type) + " first=" +
               std::to_string(buffer[0]) + " length=" + std::to_string(length));
        // On entry length is the buffer's capacity and bounds the copy. With the 8 bytes of
        // "<probe/>" and a capacity of 4, four bytes are copied and length becomes 4. No
        // terminating zero is added.
        const size_t n = text.size() < length ? text.size() : length;
        std::memcpy(buffer, text.data(), n);
        // A set logLength changes the reported length and not the copy, so a test can answer a
        // length that differs from the bytes written, 0 or one beyond the capacity included.
        length = logLength < 0 ? static_cast<unsigned long>(n) : static_cast<unsigned long>(logLength);
        return answer;
    }
    // The recorded count shows whether the caller came with an empty collection. The tasks are
    // added to what is there; nothing is cleared first.
    Ret getTasks(const Addr& a, TaskCollection& tasks) override {
        record("getTasks a=" + addr(a) + " in=" + std::to_string(tasks.getTaskCount()));
        for (const Task& t : taskAnswer) tasks.add(t);
        return answer;
    }
    // Enumerations are recorded as their numbers here and in the operations below, so a test
    // checks the value that crossed from Java and not a name.
    Ret clearControllerLog(const Addr& a, EnumLogTypeRequest type) override {
        return recorded("clearControllerLog a=" + addr(a) + " type=" + std::to_string(type));
    }
    Ret abortTask(const Addr& a, unsigned long id) override {
        return recorded("abortTask a=" + addr(a) + " task=" + std::to_string(id));
    }
    Ret setTaskPriority(const Addr& a, unsigned long id, EnumPriorityLevel priority) override {
        return recorded("setTaskPriority a=" + addr(a) + " task=" + std::to_string(id) +
                        " priority=" + std::to_string(priority));
    }
    // The name is appended as a C string: it must not be null, and the line takes it up to its
    // first zero byte.
    Ret setLogicalDriveName(const Addr& a, const char* name) override {
        return recorded("setLogicalDriveName a=" + addr(a) + " name=" + name);
    }
    Ret createDedicatedSpare(const Addr& a, const AddrCollection& drives) override {
        return recorded("createDedicatedSpare a=" + addr(a) + " list=" + list(drives));
    }
    Ret deleteSpare(const Addr& a) override { return recorded("deleteSpare a=" + addr(a)); }
    Ret createGlobalSpare(const Addr& a) override { return recorded("createGlobalSpare a=" + addr(a)); }
    Ret setStripeSize(const Addr& a, EnumStripeSize size) override {
        return recorded("setStripeSize a=" + addr(a) + " size=" + std::to_string(size));
    }
    // Unlike createLogicalDrive this one spells out every chunk and the cache, init and priority
    // settings, so a field carried into the wrong place of the spec shows in the line.
    Ret modifyLogicalDrive(const Addr& a, const LogicalDriveSpec& spec) override {
        return recorded("modifyLogicalDrive a=" + addr(a) + " raid=" + std::to_string(spec.raidLevel) +
                        " stripe=" + std::to_string(spec.stripeSize) + " name=" + spec.getName() +
                        " read=" + std::to_string(spec.readCache) + " write=" + std::to_string(spec.writeCache) +
                        " init=" + std::to_string(spec.initMethod) + " priority=" + std::to_string(spec.taskPriority) +
                        " chunks=" + chunks(spec.getChunks()));
    }
    Ret deleteLogicalDrive(const Addr& a) override { return recorded("deleteLogicalDrive a=" + addr(a)); }
    Ret initializeHardDrive(const Addr& a) override { return recorded("initializeHardDrive a=" + addr(a)); }
    // The high and low halves are recorded apart, in parameter order, and not joined into 64-bit
    // values: halves swapped on the way would show as swapped numbers.
    Ret initializeLogicalDrive(const Addr& a, unsigned long highBlocks, unsigned long lowBlocks,
                               unsigned long highOffset, unsigned long lowOffset, unsigned long multiplier) override {
        return recorded("initializeLogicalDrive a=" + addr(a) + " " + std::to_string(highBlocks) + "," +
                        std::to_string(lowBlocks) + "," + std::to_string(highOffset) + "," +
                        std::to_string(lowOffset) + "," + std::to_string(multiplier));
    }
    Ret syncRescan(const Addr& a) override { return recorded("syncRescan a=" + addr(a)); }
    Ret asyncRescan(const Addr& a) override { return recorded("asyncRescan a=" + addr(a)); }
    Ret setControllerDataScrubbing(const Addr& a, bool on) override {
        return recorded("setControllerDataScrubbing a=" + addr(a) + " on=" + std::to_string(on));
    }
    // Flags are recorded as 0 or 1, here and in the other operations that take a bool.
    Ret downHardDrive(const Addr& a, bool force) override {
        return recorded("downHardDrive a=" + addr(a) + " force=" + std::to_string(force));
    }
    Ret setLogicalDriveCache(const Addr& a, EnumLogicalDriveCacheMode read, EnumLogicalDriveCacheMode write) override {
        return recorded("setLogicalDriveCache a=" + addr(a) + " read=" + std::to_string(read) +
                        " write=" + std::to_string(write));
    }
    Ret identifyDevice(const Addr& a, EnumIdentifyOption option) override {
        return recorded("identifyDevice a=" + addr(a) + " option=" + std::to_string(option));
    }
    Ret startBatteryCalibration(const Addr& a) override {
        return recorded("startBatteryCalibration a=" + addr(a));
    }
    Ret synchronizeLogicalDrive(const Addr& a, bool fix) override {
        return recorded("synchronizeLogicalDrive a=" + addr(a) + " fix=" + std::to_string(fix));
    }
    Ret setAlarmState(const Addr& a, EnumAlarmState state) override {
        return recorded("setAlarmState a=" + addr(a) + " state=" + std::to_string(state));
    }
    Ret setCopybackEnabled(const Addr& a, bool on) override {
        return recorded("setCopybackEnabled a=" + addr(a) + " on=" + std::to_string(on));
    }
    Ret startHardDriveTask(const Addr& a, EnumHardDriveTask task) override {
        return recorded("startHardDriveTask a=" + addr(a) + " task=" + std::to_string(task));
    }
    Ret createDiskSet(const Addr& a, const AddrCollection& drives, const char* label) override {
        return recorded("createDiskSet a=" + addr(a) + " list=" + list(drives) + " label=" + label);
    }
    Ret deleteDiskSet(const Addr& a) override { return recorded("deleteDiskSet a=" + addr(a)); }
    Ret addDrivesToDiskSet(const Addr& a, const AddrCollection& drives) override {
        return recorded("addDrivesToDiskSet a=" + addr(a) + " list=" + list(drives));
    }
    Ret removeDrivesFromDiskSet(const Addr& a, const AddrCollection& drives) override {
        return recorded("removeDrivesFromDiskSet a=" + addr(a) + " list=" + list(drives));
    }
    Ret setDiskSetName(const Addr& a, const char* name) override {
        return recorded("setDiskSetName a=" + addr(a) + " name=" + name);
    }
    Ret setDiskSetSpareEnabled(const Addr& a, bool on) override {
        return recorded("setDiskSetSpareEnabled a=" + addr(a) + " on=" + std::to_string(on));
    }
    Ret setDiskSetOwnership(const Addr& a, EnumClusterState state) override {
        return recorded("setDiskSetOwnership a=" + addr(a) + " state=" + std::to_string(state));
    }
    // The file name is recorded only; nothing is opened, so a test may pass a path that does not
    // exist.
    Ret upgradeControllerFirmware(const Addr& a, const char* file, bool oemCheck) override {
        return recorded("upgradeControllerFirmware a=" + addr(a) + " file=" + file +
                        " oemCheck=" + std::to_string(oemCheck));
    }
    Ret setLogicalDriveState(const Addr& a, EnumLogicalDeviceState state) override {
        return recorded("setLogicalDriveState a=" + addr(a) + " state=" + std::to_string(state));
    }
    // Both addresses are printed with all six ids, the second one under "target", so exchanged
    // arguments can be told apart.
    Ret createSnapshot(const Addr& a, const Addr& second, bool flag) override {
        return recorded("createSnapshot a=" + addr(a) + " target=" + addr(second) + " flag=" + std::to_string(flag));
    }
    Ret removeSnapshot(const Addr& a) override { return recorded("removeSnapshot a=" + addr(a)); }
    Ret testAllSpares(const Addr& a) override { return recorded("testAllSpares a=" + addr(a)); }
};

}  // namespace

namespace storkyx {

// The same mutex that lockHeld tests. Code that locks through this function is what makes a
// recorded call count as locked.
std::recursive_mutex& entryLock() { return lock; }

KyxStorLibC* library() { return ::library; }

// Takes no lock itself; the caller is expected to hold entryLock. failCreate blocks only the
// making of a new object: one that already exists is still returned.
KyxStorLibC* ensureLibrary() {
    if (::library == nullptr && !failCreate) ::library = new (std::nothrow) ProbeLib();
    return ::library;
}

}  // namespace storkyx

// The lock is taken before recording, so this call is not counted as unlocked. The line is written
// even when there is no library object, and deleting null does nothing. Clearing the pointer lets
// the next ensureLibrary build a new object; the set answers and the log stay.
void kyxFinish() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    record("kyxFinish");
    delete library;
    library = nullptr;
}

// Builds the exported name the JVM looks up for a native of KyxProbeControl: PROBE_NATIVE(jint,
// liveLibraries) ends in KyxProbeControl_liveLibraries. The definitions must stay inside extern
// "C", since a mangled name would not be found.
#define PROBE_NATIVE(type, name) \
    JNIEXPORT type JNICALL Java_com_vek_sysmgt_tolvino_dataproc_bridgetest_KyxProbeControl_##name

extern "C" {

// The calls recorded since the last take, one line each.
PROBE_NATIVE(jstring, takeCalls)(JNIEnv* env, jclass) {
    std::string taken;
    // The swap takes the log and empties it in one step, so the next take starts with the calls
    // made after this one.
    taken.swap(calls);
    return storjni::newJavaString(env, taken.c_str());
}

// The fourteen Ret words every operation answers from now on.
PROBE_NATIVE(void, setAnswer)(JNIEnv* env, jclass, jintArray words) {
    // Zeroed first, so a shorter array leaves the remaining words 0: with three ints given, words
    // 3 to 13 are 0.
    jint w[14] = {};
    const jsize n = env->GetArrayLength(words);
    // Capped at 14 so that a longer array cannot write past w; the extra ints are ignored.
    env->GetIntArrayRegion(words, 0, n < 14 ? n : 14, w);
    // Starts from a fresh Ret, so nothing of the previous answer remains before the other words
    // are set.
    answer = Ret(w[0]);
    answer.setAPIReturn(w[1]);
    answer.setIOCTLReturn(w[2]);
    answer.setRetryNumber(w[3]);
    // Java has no unsigned int, so a word above 0x7FFFFFFF arrives negative and the cast restores
    // its bits: -1 becomes 0xFFFFFFFF.
    answer.setUnsignedReturn(static_cast<uint32_t>(w[4]));
    answer.setSignedReturn(w[5]);
    answer.setIOCStatus(static_cast<uint32_t>(w[6]));
    answer.setIOCLogInfo(static_cast<uint32_t>(w[7]));
    answer.setSCSIState(static_cast<uint32_t>(w[8]));
    answer.setSCSIStatus(static_cast<uint32_t>(w[9]));
    answer.setSenseDataError(static_cast<uint32_t>(w[10]));
    answer.setSenseKey(static_cast<uint32_t>(w[11]));
    answer.setSenseCode(static_cast<uint32_t>(w[12]));
    answer.setSenseCodeQualifier(static_cast<uint32_t>(w[13]));
}

// The bytes getEvents writes and getControllerLog copies into its buffer.
PROBE_NATIVE(void, setText)(JNIEnv* env, jclass, jbyteArray bytes) {
    const jsize n = env->GetArrayLength(bytes);
    // Sized first, because the next call writes straight into the string's storage. The bytes are
    // not converted, so ones that are not valid text arrive unchanged.
    text.assign(static_cast<size_t>(n), '\0');
    env->GetByteArrayRegion(bytes, 0, n, reinterpret_cast<jbyte*>(text.data()));
}

// What getControllerLog leaves in its length cell; -1: the bytes it copied.
PROBE_NATIVE(void, setLogLength)(JNIEnv*, jclass, jlong length) { logLength = length; }

// A jlong lets Java name the whole unsigned 32-bit range: 4294967295 is kept as it is, while
// 4294967296 is cut to 0.
PROBE_NATIVE(void, setCount)(JNIEnv*, jclass, jlong count) { countAnswer = static_cast<uint32_t>(count); }

// The tasks getTasks answers: ten ints each (adapter, array, logical drive, channel, device, type, state,
// percent, task id, priority).
PROBE_NATIVE(void, setTasks)(JNIEnv* env, jclass, jintArray values) {
    const jsize n = env->GetArrayLength(values);
    std::vector<jint> v(static_cast<size_t>(n));
    env->GetIntArrayRegion(values, 0, n, v.data());
    taskAnswer.clear();
    // Only whole groups of ten are read: 25 ints give two tasks and the last five are ignored. An
    // empty array leaves no tasks.
    for (size_t i = 0; i + 10 <= v.size(); i += 10) {
        // A new address for each task; the chunk id is not among the ten ints and keeps the value
        // Addr starts with.
        Addr a;
        a.setAdapterID(static_cast<uint32_t>(v[i]));
        a.setArrayID(static_cast<uint32_t>(v[i + 1]));
        a.setLogicalDriveID(static_cast<uint32_t>(v[i + 2]));
        a.setChannelID(static_cast<uint32_t>(v[i + 3]));
        a.setDeviceID(static_cast<uint32_t>(v[i + 4]));
        Task t;
        t.setAddr(a);
        t.setTaskType(v[i + 5]);
        t.setTaskState(v[i + 6]);
        t.setPercentComplete(static_cast<uint32_t>(v[i + 7]));
        t.setTaskID(static_cast<uint32_t>(v[i + 8]));
        t.setTaskPriority(static_cast<uint32_t>(v[i + 9]));
        taskAnswer.push_back(t);
    }
}

// Stays in force until set back, so a test that turns it on has to turn it off for the ones after
// it.
PROBE_NATIVE(void, setFailCreate)(JNIEnv*, jclass, jboolean fail) { failCreate = fail != 0; }

// Library objects made and not yet deleted.
PROBE_NATIVE(jint, liveLibraries)(JNIEnv*, jclass) { return live; }

// Operations the library was reached by without the entry lock held, since the last take.
PROBE_NATIVE(jint, takeUnlockedCalls)(JNIEnv*, jclass) {
    // Read and then cleared, so each take covers only the calls since the one before. Emptying the
    // call log with takeCalls does not touch this count.
    const int n = unlockedCalls;
    unlockedCalls = 0;
    return n;
}

// The probe controller's id, for the natives that reach a node of the tree.
PROBE_NATIVE(jint, probeController)(JNIEnv*, jclass) { return static_cast<jint>(kProbeController); }

}  // extern "C"

package com.vek.sysmgt.tolvino.dataproc.bridgetest;

import com.vek.sysmgt.tolvino.dataproc.MordaDataProc;
import com.vek.sysmgt.tolvino.dataproc.jni.MordaRet;
import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;
import com.vek.sysmgt.tolvino.dataproc.util.DeviceID;
import java.nio.charset.StandardCharsets;
import java.util.function.Function;

/**
 * The Kyx natives over a recording library object (libstorkyx_probe): what each hands the library, how the
 * result comes back, the XML fields, the progress object and count holder, the answers without a library
 * object, null arguments and missing members, and the entry lock held around every operation.
 * Argument: the path of libstorkyx_probe.so.
 */
public final class MordaBridgeProbeTest {
    private static final int U = TAddr.UNSET;
    private static final TAddr A = new TAddr(1, 2, 3, 4, 5);
    private static final String AS = "1,2,3,4,5,2147483647";
    private static final String UN = "2147483647";
    private static final int[] NO_LIBRARY = {-11, 0, 0, 0, 0, 0};
    private static final int[] NOT_SUPPORTED = {-1, 0, 0, 0, 0, 0};

    /** One native called through a MordaDataProc. */
    private record Native(String name, Function<MordaDataProc, MordaRet> call) {}

    private static TestChunk chunk(int channel, int device, long start, long count, int group, int type) {
        return new TestChunk(new DeviceID(9, channel, device), start, count, group, type);
    }

    private static TestSpareList drives(long count, TAddr... addresses) {
        return new TestSpareList(count, addresses);
    }

    /** The natives that call one typed operation of the library object with the target address. */
    private static final Native[] ROUTED = {
        new Native("getEvents", d -> d.getEvents(A)),
        new Native("getControllerLog", d -> d.getControllerLog(A, 6)),
        new Native("clearControllerLog", d -> d.clearControllerLog(A, 6)),
        new Native("getProgress", d -> d.getProgress(A, new TestProgress(0))),
        new Native("abortTask", d -> d.abortTask(A, 1)),
        new Native("setTaskPriority", d -> d.setTaskPriority(A, 1, 1)),
        new Native("modifyLogicalDrive", d -> d.modifyLogicalDrive(A, 5, 64, "n", new Object[0], 0, 0, 0, 0)),
        new Native("deleteLogicalDrive", d -> d.deleteLogicalDrive(A)),
        new Native("changeLogicalDriveName", d -> d.changeLogicalDriveName(A, "x")),
        new Native("setStripeSize", d -> d.setStripeSize(A, 3)),
        new Native("initializeLogicalDrive", d -> d.initializeLogicalDrive(A)),
        new Native("verify", d -> d.verify(A, 1)),
        new Native("setLogicalDriveCache", d -> d.setLogicalDriveCache(A, 1, 2)),
        new Native("setHardDriveWriteCacheEnable", d -> d.setHardDriveWriteCacheEnable(A, true)),
        new Native("setLogicalDriveState", d -> d.setLogicalDriveState(A, 1)),
        new Native("createSnapshot", d -> d.createSnapshot(A, A, true)),
        new Native("removeSnapshot", d -> d.removeSnapshot(A)),
        new Native("createAssignedHotSpare", d -> d.createAssignedHotSpare(A, A)),
        new Native("setGlobalHotSpare", d -> d.setGlobalHotSpare(A)),
        new Native("deleteSpare", d -> d.deleteSpare(A)),
        new Native("testAllSpares", d -> d.testAllSpares(A)),
        new Native("initializeHardDrive", d -> d.initializeHardDrive(A)),
        new Native("setPhysicalDeviceState", d -> d.setPhysicalDeviceState(A, 1)),
        new Native("identifyPhysicalDrive", d -> d.identifyPhysicalDrive(A, (short) 0)),
        new Native("startHardDriveTask", d -> d.startHardDriveTask(A, 1)),
        new Native("scanForDrives", d -> d.scanForDrives(A, false)),
        new Native("setDataScrubbing", d -> d.setDataScrubbing(A, true)),
        new Native("recalibrateBattery", d -> d.recalibrateBattery(A)),
        new Native("setAlarmState", d -> d.setAlarmState(A, 1)),
        new Native("setCopybackEnabled", d -> d.setCopybackEnabled(A, true)),
        new Native("flashImage", d -> d.flashImage(A, "fw.ufi")),
        new Native("createDiskSet", d -> d.createDiskSet(A, drives(1, A), "s")),
        new Native("deleteDiskSet", d -> d.deleteDiskSet(A)),
        new Native("addDrivesToDiskSet", d -> d.addDrivesToDiskSet(A, drives(1, A))),
        new Native("removeDrivesFromDiskSet", d -> d.removeDrivesFromDiskSet(A, drives(1, A))),
        new Native("setDiskSetName", d -> d.setDiskSetName(A, "n")),
        new Native("setDiskSetSpareEnabled", d -> d.setDiskSetSpareEnabled(A, true)),
        new Native("setDiskSetOwnership", d -> d.setDiskSetOwnership(A, 1)),
    };

    /** Every native that answers -11 without a library object: the routed ones and these. */
    private static final Native[] OTHERS = {
        new Native("getSystemConfig", d -> d.getSystemConfig()),
        new Native("getControllerCount", d -> d.getControllerCount(new IntCountHolder(77))),
        new Native("createLogicalDrive", d -> d.createLogicalDrive(A, "<param raidLevel=\"1\"/>")),
        new Native("setAttendanceMode", d -> d.setAttendanceMode(A, 1)),
        // Null and unusable arguments do not matter before there is a library object.
        new Native("deleteLogicalDrive(null)", d -> d.deleteLogicalDrive(null)),
        new Native("modifyLogicalDrive(null chunks)", d -> d.modifyLogicalDrive(null, 1, 2, null, null, 0, 0, 0, 0)),
        new Native("getControllerCount(null)", d -> d.getControllerCount(null)),
        new Native("getProgress(wrong class)", d -> d.getProgress(A, new Object())),
        new Native("createDiskSet(null list)", d -> d.createDiskSet(A, null, null)),
    };

    private static String repeat(char c, int n) {
        return String.valueOf(c).repeat(n);
    }

    private static final String NAME150 = "ABCDEFGHIJ".repeat(15);

    /** A native and the line the library must record for it. */
    private record Mapping(String what, Function<MordaDataProc, MordaRet> call, String recorded) {}

    private static final Mapping[] MAPPINGS = {
        new Mapping("TAddr 255 becomes -1, chunk id unset", d -> d.deleteLogicalDrive(new TAddr(255, 0, U, 255, 65536)),
                "deleteLogicalDrive a=-1,0," + UN + ",-1,65536," + UN),
        new Mapping("0x7FFFFFFF, -1 and values near 255 kept", d -> d.deleteSpare(new TAddr(U, -1, 254, 256, 7)),
                "deleteSpare a=" + UN + ",-1,254,256,7," + UN),
        new Mapping("task id as 32 unsigned bits", d -> d.abortTask(A, -1), "abortTask a=" + AS + " task=4294967295"),
        new Mapping("task priority", d -> d.setTaskPriority(A, 9, 3), "setTaskPriority a=" + AS + " task=9 priority=3"),
        new Mapping("rename: a 150-character name passes its first 99 bytes", d -> d.changeLogicalDriveName(A, NAME150),
                "setLogicalDriveName a=" + AS + " name=" + NAME150.substring(0, 99)),
        new Mapping("rename: a null name is empty", d -> d.changeLogicalDriveName(A, null),
                "setLogicalDriveName a=" + AS + " name="),
        new Mapping("rename: a non-ASCII name passes modified UTF-8", d -> d.changeLogicalDriveName(A, "Vol\u00e9"),
                "setLogicalDriveName a=" + AS + " name=Vol\u00e9"),
        new Mapping("assigned hot spare: the drive, then a collection of the logical drive alone",
                d -> d.createAssignedHotSpare(TAddr.device(1, 0, 3), TAddr.logicalDrive(1, 2)),
                "createDedicatedSpare a=1," + UN + "," + UN + ",0,3," + UN + " list=[1," + UN + ",2," + UN + "," + UN + "," + UN + "]"),
        new Mapping("global hot spare", d -> d.setGlobalHotSpare(A), "createGlobalSpare a=" + AS),
        new Mapping("stripe size", d -> d.setStripeSize(A, 6), "setStripeSize a=" + AS + " size=6"),
        new Mapping("modify: spec fields, chunks in order with whole sector numbers, the chunk's adapterID unused",
                d -> d.modifyLogicalDrive(A, 5, 64, "Data", new Object[] {
                    chunk(0, 3, 0L, 2048L, 0, 1), chunk(1, 4, 0x1_0000_0000L, 0x2_0000_0000L, 1, 2)}, 0, 1, 2, 3),
                "modifyLogicalDrive a=" + AS + " raid=5 stripe=64 name=Data read=0 write=1 init=2 priority=3 chunks="
                + "[0:3:0:2048:0:1][1:4:4294967296:8589934592:1:2]"),
        new Mapping("modify: a null name is \"Device\", no chunks",
                d -> d.modifyLogicalDrive(A, 1, 1, null, new Object[0], -1, -2, -3, -4),
                "modifyLogicalDrive a=" + AS + " raid=1 stripe=1 name=Device read=-1 write=-2 init=-3 priority=-4 chunks="),
        new Mapping("modify: a long name, the spec keeps 31", d -> d.modifyLogicalDrive(A, 0, 1, repeat('n', 300), new Object[0], 0, 0, 0, 0),
                "modifyLogicalDrive a=" + AS + " raid=0 stripe=1 name=" + repeat('n', 31) + " read=0 write=0 init=0 priority=0 chunks="),
        new Mapping("delete logical drive", d -> d.deleteLogicalDrive(A), "deleteLogicalDrive a=" + AS),
        new Mapping("initialize hard drive", d -> d.initializeHardDrive(A), "initializeHardDrive a=" + AS),
        new Mapping("initialize logical drive: five zeros", d -> d.initializeLogicalDrive(A),
                "initializeLogicalDrive a=" + AS + " 0,0,0,0,0"),
        new Mapping("scan, async", d -> d.scanForDrives(A, true), "asyncRescan a=" + AS),
        new Mapping("scan, sync", d -> d.scanForDrives(A, false), "syncRescan a=" + AS),
        new Mapping("data scrubbing on", d -> d.setDataScrubbing(A, true), "setControllerDataScrubbing a=" + AS + " on=1"),
        new Mapping("data scrubbing off", d -> d.setDataScrubbing(A, false), "setControllerDataScrubbing a=" + AS + " on=0"),
        new Mapping("device state: a value whose low byte is 0 still downs", d -> d.setPhysicalDeviceState(A, 0x100),
                "downHardDrive a=" + AS + " force=1"),
        new Mapping("device state 0", d -> d.setPhysicalDeviceState(A, 0), "downHardDrive a=" + AS + " force=0"),
        new Mapping("write cache on: read no change, write when protected", d -> d.setHardDriveWriteCacheEnable(A, true),
                "setLogicalDriveCache a=" + AS + " read=4 write=3"),
        new Mapping("write cache off", d -> d.setHardDriveWriteCacheEnable(A, false),
                "setLogicalDriveCache a=" + AS + " read=4 write=1"),
        new Mapping("identify widens the option with sign", d -> d.identifyPhysicalDrive(A, (short) -2),
                "identifyDevice a=" + AS + " option=-2"),
        new Mapping("identify, largest option", d -> d.identifyPhysicalDrive(A, (short) 0x7FFF),
                "identifyDevice a=" + AS + " option=32767"),
        new Mapping("battery", d -> d.recalibrateBattery(A), "startBatteryCalibration a=" + AS),
        new Mapping("verify: a value whose low byte is 0 still fixes", d -> d.verify(A, 0x10000),
                "synchronizeLogicalDrive a=" + AS + " fix=1"),
        new Mapping("verify without fixing", d -> d.verify(A, 0), "synchronizeLogicalDrive a=" + AS + " fix=0"),
        new Mapping("alarm", d -> d.setAlarmState(A, 4), "setAlarmState a=" + AS + " state=4"),
        new Mapping("logical-drive cache", d -> d.setLogicalDriveCache(A, 1, 2), "setLogicalDriveCache a=" + AS + " read=1 write=2"),
        new Mapping("copyback off", d -> d.setCopybackEnabled(A, false), "setCopybackEnabled a=" + AS + " on=0"),
        new Mapping("hard-drive task", d -> d.startHardDriveTask(A, 2), "startHardDriveTask a=" + AS + " task=2"),
        new Mapping("disk set: the count's addresses in order", d -> d.createDiskSet(A,
                drives(2, TAddr.device(1, 0, 1), TAddr.device(1, 0, 2), TAddr.device(1, 0, 3)), "Set1"),
                "createDiskSet a=" + AS + " list=[1," + UN + "," + UN + ",0,1," + UN + "][1," + UN + "," + UN + ",0,2," + UN
                + "] label=Set1"),
        new Mapping("disk set: a count of 0 and a null label", d -> d.createDiskSet(A, drives(0, A), null),
                "createDiskSet a=" + AS + " list= label="),
        new Mapping("disk set: a 150-character label passes 99 bytes", d -> d.createDiskSet(A, drives(0), NAME150),
                "createDiskSet a=" + AS + " list= label=" + NAME150.substring(0, 99)),
        new Mapping("delete disk set", d -> d.deleteDiskSet(A), "deleteDiskSet a=" + AS),
        new Mapping("add drives, 255 mapped in the list too", d -> d.addDrivesToDiskSet(A, drives(1, TAddr.device(1, 255, 4))),
                "addDrivesToDiskSet a=" + AS + " list=[1," + UN + "," + UN + ",-1,4," + UN + "]"),
        new Mapping("remove drives: a negative count gives none", d -> d.removeDrivesFromDiskSet(A, drives(-3, A)),
                "removeDrivesFromDiskSet a=" + AS + " list="),
        new Mapping("disk-set name", d -> d.setDiskSetName(A, "Name"), "setDiskSetName a=" + AS + " name=Name"),
        new Mapping("disk-set spares", d -> d.setDiskSetSpareEnabled(A, true), "setDiskSetSpareEnabled a=" + AS + " on=1"),
        new Mapping("disk-set owner", d -> d.setDiskSetOwnership(A, 2), "setDiskSetOwnership a=" + AS + " state=2"),
        new Mapping("flash with the controller check", d -> d.flashImage(A, "C:\\fw\\kyx.ufi"),
                "upgradeControllerFirmware a=" + AS + " file=C:\\fw\\kyx.ufi oemCheck=1"),
        new Mapping("flash with a 199-byte name", d -> d.flashImage(A, repeat('f', 199)),
                "upgradeControllerFirmware a=" + AS + " file=" + repeat('f', 199) + " oemCheck=1"),
        new Mapping("flash with a null file: an empty name", d -> d.flashImage(A, null),
                "upgradeControllerFirmware a=" + AS + " file= oemCheck=1"),
        new Mapping("logical-drive state", d -> d.setLogicalDriveState(A, 3), "setLogicalDriveState a=" + AS + " state=3"),
        new Mapping("snapshot: source, target, flag", d -> d.createSnapshot(A, TAddr.logicalDrive(1, 9), true),
                "createSnapshot a=" + AS + " target=1," + UN + ",9," + UN + "," + UN + "," + UN + " flag=1"),
        new Mapping("remove snapshot", d -> d.removeSnapshot(A), "removeSnapshot a=" + AS),
        new Mapping("test spares", d -> d.testAllSpares(A), "testAllSpares a=" + AS),
        new Mapping("clear log", d -> d.clearControllerLog(A, 5), "clearControllerLog a=" + AS + " type=5"),
        new Mapping("controller log: a zeroed buffer of 2,097,664 bytes", d -> d.getControllerLog(A, 6),
                "getControllerLog a=" + AS + " type=6 first=0 length=2097664"),
        new Mapping("events from the library's own writer, first event 0", d -> d.getEvents(A),
                "getEvents a=" + AS + " first=0 own"),
        new Mapping("progress from the task list", d -> d.getProgress(A, new TestProgress(0)), "getTasks a=" + AS + " in=0"),
        new Mapping("controller count starts at 0", d -> d.getControllerCount(new IntCountHolder(99)), "getControllerCount in=0"),
        new Mapping("configuration rebuilds through the library's build", d -> d.getSystemConfig(), "buildConfig"),
    };

    /** Natives that answer without calling the library. */
    private record Refusal(String what, Function<MordaDataProc, MordaRet> call, int code) {}

    private static final Refusal[] REFUSALS = {
        new Refusal("attendance mode is not supported", d -> d.setAttendanceMode(A, 1), -1),
        new Refusal("flash with a name longer than 199 bytes", d -> d.flashImage(A, repeat('f', 200)), -2),
        new Refusal("modify with a negative chunk start", d -> d.modifyLogicalDrive(A, 1, 1, "x",
                new Object[] {chunk(0, 1, 0, 10, 0, 1), chunk(0, 2, -1, 10, 0, 1)}, 0, 0, 0, 0), -2),
        new Refusal("modify with a negative chunk size", d -> d.modifyLogicalDrive(A, 1, 1, "x",
                new Object[] {chunk(0, 1, 0, -1, 0, 1)}, 0, 0, 0, 0), -2),
        new Refusal("create without a request: the library's missing-text answer", d -> d.createLogicalDrive(
                TAddr.controller(KyxProbeControl.probeController()), null), -2),
        new Refusal("create on an address without a node", d -> d.createLogicalDrive(A, "<param raidLevel=\"5\"/>"), -12),
    };

    /** Null objects where the contract needs one: NullPointerException, no operation. */
    private static final Native[] NULL_OBJECTS = {
        new Native("null address", d -> d.deleteLogicalDrive(null)),
        new Native("null address of an XML native", d -> d.getEvents(null)),
        new Native("null address of the controller log", d -> d.getControllerLog(null, 0)),
        new Native("null address of the unsupported attendance mode", d -> d.setAttendanceMode(null, 0)),
        new Native("null count holder", d -> d.getControllerCount(null)),
        new Native("null progress object", d -> d.getProgress(A, null)),
        new Native("null address of getProgress", d -> d.getProgress(null, new TestProgress(0))),
        new Native("null chunk array", d -> d.modifyLogicalDrive(A, 1, 1, "x", null, 0, 0, 0, 0)),
        new Native("null chunk", d -> d.modifyLogicalDrive(A, 1, 1, "x", new Object[] {null}, 0, 0, 0, 0)),
        new Native("chunk without a device", d -> d.modifyLogicalDrive(A, 1, 1, "x",
                new Object[] {new TestChunk(null, 0, 1, 0, 1)}, 0, 0, 0, 0)),
        new Native("null address list", d -> d.createDiskSet(A, null, "x")),
        new Native("address list answering a null address", d -> d.addDrivesToDiskSet(A, drives(2, A))),
        new Native("null logical drive of an assigned spare", d -> d.createAssignedHotSpare(A, null)),
        new Native("null drive of an assigned spare", d -> d.createAssignedHotSpare(null, A)),
        new Native("null snapshot target", d -> d.createSnapshot(A, null, true)),
    };

    /** Objects lacking a member the contract needs: the JVM's own error, no operation. */
    private record Missing(String what, Function<MordaDataProc, MordaRet> call, Class<? extends Throwable> error) {}

    private static final Missing[] MISSING_MEMBERS = {
        new Missing("progress object without the fields", d -> d.getProgress(A, new Object()), NoSuchFieldError.class),
        new Missing("chunk without the fields", d -> d.modifyLogicalDrive(A, 1, 1, "x", new Object[] {"chunk"}, 0, 0, 0, 0),
                NoSuchFieldError.class),
        new Missing("address list without its methods", d -> d.removeDrivesFromDiskSet(A, new Object()), NoSuchMethodError.class),
    };

    private static void noLibraryObject(MordaDataProc d, String when) {
        Check.group("no library object " + when);
        d.xmlConfigBuffer = "config";
        d.xmlLogBuffer = "log";
        d.eventsBuffer = "events";
        for (Native n : ROUTED) Check.equal(n.name() + " answers -11", NO_LIBRARY, n.call().apply(d).words());
        for (Native n : OTHERS) Check.equal(n.name() + " answers -11", NO_LIBRARY, n.call().apply(d).words());
        Check.equal("checkVersions", 404, d.checkVersions(null));
        Check.equal("getDeviceDriverVersion", NOT_SUPPORTED, d.getDeviceDriverVersion(null).words());
        Check.equal("resetAdapterRaidConfig", NOT_SUPPORTED, d.resetAdapterRaidConfig(null).words());
        IntCountHolder holder = new IntCountHolder(42);
        d.getControllerCount(holder);
        Check.equal("count holder unchanged", 42, holder.value);
        TestProgress progress = new TestProgress(42);
        d.getProgress(A, progress);
        Check.equal("progress unchanged", new TestProgress(42).values(), progress.values());
        Check.equal("xmlConfigBuffer unchanged", "config", d.xmlConfigBuffer);
        Check.equal("xmlLogBuffer unchanged", "log", d.xmlLogBuffer);
        Check.equal("eventsBuffer unchanged", "events", d.eventsBuffer);
        Check.equal("no operation reached a library", "", KyxProbeControl.takeCalls());
    }

    private static void lifecycle(MordaDataProc d) {
        Check.group("lifecycle");
        KyxProbeControl.setFailCreate(true);
        Check.equal("construct when the object cannot be made", NO_LIBRARY, d.constructDLL().words());
        KyxProbeControl.setFailCreate(false);
        Check.equal("construct", new int[6], d.constructDLL().words());
        Check.equal("one library object", 1, KyxProbeControl.liveLibraries());
        d.testAllSpares(A);
        KyxProbeControl.takeCalls();
        Check.equal("a second construct", new int[6], d.constructDLL().words());
        Check.equal("keeps the first object", 1, KyxProbeControl.liveLibraries());
        Check.equal("which was not made again", "", KyxProbeControl.takeCalls());
        Check.equal("fixed answers with a library object: checkVersions", 404, d.checkVersions("1.0"));
        Check.equal("getDeviceDriverVersion", NOT_SUPPORTED, d.getDeviceDriverVersion(A).words());
        Check.equal("resetAdapterRaidConfig", NOT_SUPPORTED, d.resetAdapterRaidConfig(A).words());
        Check.equal("destruct", new int[6], d.destructDLL().words());
        Check.equal("destruct finishes the library", "kyxFinish\n", KyxProbeControl.takeCalls());
        Check.equal("no library object left", 0, KyxProbeControl.liveLibraries());
        Check.equal("destruct without an object", new int[6], d.destructDLL().words());
        KyxProbeControl.takeCalls();
    }

    private static void resultRecord(MordaDataProc d) {
        Check.group("MordaRet from the library's result");
        // Fourteen distinct words: only the first six are carried.
        KyxProbeControl.setAnswer(new int[] {-5, 2, 31, 3, 0xFFFF_FFF0, -77, 0x11, 0x22, 0x33, 0x44, 0x70, 5, 0x24, 1});
        for (Native n : ROUTED) {
            Check.equal(n.name(), new int[] {-5, 2, 31, 3, 0xFFFF_FFF0, -77}, n.call().apply(d).words());
        }
        KyxProbeControl.takeCalls();
        KyxProbeControl.setAnswer(new int[14]);
    }

    private static void argumentMapping(MordaDataProc d) {
        Check.group("arguments handed to the library");
        for (Mapping m : MAPPINGS) {
            KyxProbeControl.takeCalls();
            MordaRet r = m.call().apply(d);
            Check.equal(m.what() + ": result", 0, r.iReturnCode);
            Check.equal(m.what(), m.recorded() + "\n", KyxProbeControl.takeCalls());
        }

        Check.group("createLogicalDrive takes the request whole");
        StringBuilder request = new StringBuilder("<param raidLevel=\"5\" logicalName=\"Big\"/>\n");
        for (int i = 0; i < 120; i++) {
            request.append("<ChunkSpec channelID=\"0\" deviceID=\"").append(i)
                    .append("\" startBlock=\"1024\" numBlocks=\"4096000\" chunkType=\"1\"/>\n");
        }
        Check.isTrue("a request beyond 4095 bytes", request.length() > 8000);
        TAddr controller = TAddr.controller(KyxProbeControl.probeController());
        Check.equal("result", 0, d.createLogicalDrive(controller, request.toString()).iReturnCode);
        Check.equal("every chunk reaches the library", "createLogicalDrive raid=5 name=Big chunks=120 last=0:119:1024:4096000\n",
                KyxProbeControl.takeCalls());

        Check.group("refused without a call");
        for (Refusal r : REFUSALS) {
            Check.equal(r.what(), r.code(), r.call().apply(d).iReturnCode);
            Check.equal(r.what() + ": no call", "", KyxProbeControl.takeCalls());
        }

        Check.group("null objects");
        for (Native n : NULL_OBJECTS) {
            Check.raises(n.name(), NullPointerException.class, () -> n.call().apply(d));
            Check.equal(n.name() + ": no call", "", KyxProbeControl.takeCalls());
        }

        Check.group("missing members");
        for (Missing m : MISSING_MEMBERS) {
            Check.raises(m.what(), m.error(), () -> m.call().apply(d));
            Check.equal(m.what() + ": no call", "", KyxProbeControl.takeCalls());
        }
        CountHolder longHolder = new CountHolder(5);
        Check.raises("a count holder without an int value", NoSuchFieldError.class, () -> d.getControllerCount(longHolder));
        Check.equal("keeps its value", 5L, longHolder.value);
    }

    private static void countHolder(MordaDataProc d) {
        Check.group("count holder");
        IntCountHolder holder = new IntCountHolder(99);
        KyxProbeControl.setCount(3);
        Check.equal("result", 0, d.getControllerCount(holder).iReturnCode);
        Check.equal("the holder gets the count", 3, holder.value);
        KyxProbeControl.setCount(0xFFFF_FFFFL);
        d.getControllerCount(holder);
        Check.equal("the count's 32 bits", -1, holder.value);
        // A failed count is 0, and the holder is set all the same.
        KyxProbeControl.setAnswer(new int[] {-5});
        KyxProbeControl.setCount(6);
        Check.equal("failure", -5, d.getControllerCount(holder).iReturnCode);
        Check.equal("the holder gets the failed count", 0, holder.value);
        KyxProbeControl.setAnswer(new int[14]);
        KyxProbeControl.takeCalls();
    }

    private static int[] task(int adapter, int logicalDrive, int channel, int device, int id) {
        return new int[] {adapter, U, logicalDrive, channel, device, 10 + id, 20 + id, 30 + id, id, 40 + id};
    }

    private static int[] concat(int[]... parts) {
        int n = 0;
        for (int[] p : parts) n += p.length;
        int[] out = new int[n];
        int at = 0;
        for (int[] p : parts) {
            System.arraycopy(p, 0, out, at, p.length);
            at += p.length;
        }
        return out;
    }

    private static void progress(MordaDataProc d) {
        Check.group("getProgress");
        // Another logical drive, the same logical drive on another controller, then two of this one.
        KyxProbeControl.setTasks(concat(task(1, 9, U, U, 1), task(2, 3, U, U, 2), task(1, 3, 0, 255, 3), task(1, 3, U, U, 4)));
        TestProgress p = new TestProgress(77);
        Check.equal("result", 0, d.getProgress(A, p).iReturnCode);
        Check.equal("the first task of the logical drive, ids as stored", new int[] {13, 23, 1, 3, 0, 255, 33, 3, 43}, p.values());
        // The address's 255 is -1, as the task's id.
        KyxProbeControl.setTasks(task(1, -1, U, U, 5));
        p = new TestProgress(77);
        d.getProgress(TAddr.logicalDrive(1, 255), p);
        Check.equal("logical drive 255 matches the id -1", new int[] {15, 25, 1, -1, U, U, 35, 5, 45}, p.values());
        KyxProbeControl.setTasks(concat(task(1, 4, U, U, 1), task(0, 3, U, U, 2)));
        KyxProbeControl.setAnswer(new int[] {-12, 7, 0, 0, 0, 0});
        p = new TestProgress(77);
        Check.equal("no matching task: the getTasks result", new int[] {-12, 7, 0, 0, 0, 0}, d.getProgress(A, p).words());
        Check.equal("the progress object unchanged", new TestProgress(77).values(), p.values());
        KyxProbeControl.setAnswer(new int[14]);
        KyxProbeControl.setTasks(new int[0]);
        KyxProbeControl.takeCalls();
    }

    /** Bytes of the library's text and the String each XML native must store. */
    private record Text(String what, byte[] bytes, String expected) {}

    private static byte[] bytes(int... b) {
        byte[] out = new byte[b.length];
        for (int i = 0; i < b.length; i++) out[i] = (byte) b[i];
        return out;
    }

    private static byte[] ascii(String s) {
        return s.getBytes(StandardCharsets.ISO_8859_1);
    }

    private static final Text[] TEXTS = {
        new Text("plain XML", ascii("<eventlog>\n</eventlog>\n"), "<eventlog>\n</eventlog>\n"),
        new Text("UTF-8", "n\u00e4me \u20ac \ud83d\ude00".getBytes(StandardCharsets.UTF_8), "n\u00e4me \u20ac \ud83d\ude00"),
        new Text("modified UTF-8 zero and surrogate pair", bytes(0x41, 0xC0, 0x80, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80),
                "A\u0000\ud83d\ude00"),
        new Text("stray bytes of a controller string", bytes(0x41, 0xFF, 0x42, 0xC3, 0x43, 0xE2, 0x82),
                "A\ufffdB\ufffdC\ufffd\ufffd"),
        new Text("no text", new byte[0], ""),
    };

    private static void xmlFields(MordaDataProc d) {
        Check.group("XML fields");
        for (Text t : TEXTS) {
            KyxProbeControl.setText(t.bytes());
            d.eventsBuffer = d.xmlLogBuffer = "old";
            Check.equal(t.what() + ": getEvents", 0, d.getEvents(A).iReturnCode);
            Check.equal(t.what() + ": eventsBuffer", t.expected(), d.eventsBuffer);
            Check.equal(t.what() + ": getControllerLog", 0, d.getControllerLog(A, 0).iReturnCode);
            Check.equal(t.what() + ": xmlLogBuffer", t.expected(), d.xmlLogBuffer);
        }
        KyxProbeControl.setText(bytes(0x3C, 0x61, 0x00, 0x62, 0x3E));
        d.getEvents(A);
        Check.equal("the events text is taken by its length", "<a\u0000b>", d.eventsBuffer);

        KyxProbeControl.setText(ascii("<ControllerLog controllerID=\"1\" type=\"7\" time=\"5\">"));
        KyxProbeControl.setLogLength(0x200200);
        d.getControllerLog(A, 7);
        Check.equal("a log left unterminated ends where the text does",
                "<ControllerLog controllerID=\"1\" type=\"7\" time=\"5\">", d.xmlLogBuffer);
        KyxProbeControl.setText(ascii("<ControllerLog/>\n"));
        KyxProbeControl.setLogLength(5);
        d.getControllerLog(A, 0);
        Check.equal("a log ends at the length the operation gives", "<Cont", d.xmlLogBuffer);
        KyxProbeControl.setLogLength(-1);

        KyxProbeControl.setAnswer(new int[] {-5});
        KyxProbeControl.setText(ascii("<eventlog>\n"));
        d.eventsBuffer = d.xmlLogBuffer = "old";
        Check.equal("failed getEvents", -5, d.getEvents(A).iReturnCode);
        Check.equal("sets eventsBuffer all the same", "<eventlog>\n", d.eventsBuffer);
        Check.equal("failed getControllerLog", -5, d.getControllerLog(A, 6).iReturnCode);
        Check.equal("sets xmlLogBuffer all the same", "<eventlog>\n", d.xmlLogBuffer);
        d.xmlConfigBuffer = "old";
        Check.equal("failed configuration build", -5, d.getSystemConfig().iReturnCode);
        Check.equal("sets xmlConfigBuffer to the empty text", "", d.xmlConfigBuffer);
        KyxProbeControl.setAnswer(new int[14]);

        Check.equal("getSystemConfig", 0, d.getSystemConfig().iReturnCode);
        Check.isTrue("the whole tree from the library object: " + d.xmlConfigBuffer,
                d.xmlConfigBuffer.startsWith("<StorLib") && d.xmlConfigBuffer.contains("<Controller"));
        KyxProbeControl.takeCalls();
    }

    public static void main(String[] args) {
        System.load(args[0]);
        MordaDataProc d = new MordaDataProc();
        noLibraryObject(d, "before constructDLL");
        lifecycle(d);
        noLibraryObject(d, "after destructDLL");
        d.constructDLL();
        resultRecord(d);
        argumentMapping(d);
        countHolder(d);
        progress(d);
        xmlFields(d);
        Check.group("entry lock");
        Check.equal("every operation ran under the entry lock", 0, KyxProbeControl.takeUnlockedCalls());
        d.destructDLL();
        Check.finish("MordaBridgeProbeTest");
    }
}

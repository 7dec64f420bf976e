package com.vek.sysmgt.tolvino.dataproc;

import com.vek.sysmgt.tolvino.dataproc.jni.MordaRet;
import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;

/**
 * The Kyx controllers as the native library storkyx shows them. The caller loads the library and calls
 * constructDLL before anything else and destructDLL at the end; until constructDLL, and after destructDLL,
 * the natives answer -11. In a TAddr the value 255 stands for the id -1. The XML natives leave their text
 * in the three String fields.
 */
public class MordaDataProc {
    public String xmlConfigBuffer;
    public String xmlLogBuffer;
    public String eventsBuffer;

    public native MordaRet constructDLL();
    public native MordaRet destructDLL();
    /** Always 404: there is nothing to compare. */
    public native int checkVersions(Object unused);
    /** Always -1. */
    public native MordaRet getDeviceDriverVersion(Object unused);
    /** Always -1. */
    public native MordaRet resetAdapterRaidConfig(Object unused);
    /** -1: not supported. */
    public native MordaRet setAttendanceMode(TAddr a, int unused);

    /** Rebuilds the configuration; the XML goes to xmlConfigBuffer. */
    public native MordaRet getSystemConfig();
    /** countHolder: any object with an int field "value", which receives the count. */
    public native MordaRet getControllerCount(Object countHolder);
    /** The controller's new events as XML in eventsBuffer. */
    public native MordaRet getEvents(TAddr a);
    /** One of the controller's logs (0 drive errors, 5 dead drives, 6 NVRAM events) as XML in xmlLogBuffer. */
    public native MordaRet getControllerLog(TAddr a, int logType);
    public native MordaRet clearControllerLog(TAddr a, int logType);
    /**
     * The running task of a logical drive. progress: any object with int fields "type", "status", "adapter",
     * "logicalDrive", "channel", "device", "percent", "taskID" and "taskPriority", left as it was when the
     * logical drive has no task.
     */
    public native MordaRet getProgress(TAddr a, Object progress);
    public native MordaRet abortTask(TAddr a, int taskID);
    public native MordaRet setTaskPriority(TAddr a, int taskID, int priority);

    /** request: the XML request naming the new logical drive and its chunks. */
    public native MordaRet createLogicalDrive(TAddr a, String request);
    /**
     * chunks: objects with long fields "startSector" and "numSector", int fields "type" and "group" and a
     * method "getDeviceID()" answering the drive's DeviceID.
     */
    public native MordaRet modifyLogicalDrive(TAddr a, int raidLevel, int stripeSize, String name, Object[] chunks,
            int readCache, int writeCache, int initMethod, int taskPriority);
    public native MordaRet deleteLogicalDrive(TAddr a);
    public native MordaRet changeLogicalDriveName(TAddr a, String name);
    public native MordaRet setStripeSize(TAddr a, int size);
    public native MordaRet initializeLogicalDrive(TAddr a);
    public native MordaRet verify(TAddr a, int fix);
    public native MordaRet setLogicalDriveCache(TAddr a, int readMode, int writeMode);
    /** The write cache of a logical drive on (when protected) or off; the read cache stays. */
    public native MordaRet setHardDriveWriteCacheEnable(TAddr a, boolean on);
    public native MordaRet setLogicalDriveState(TAddr a, int state);
    public native MordaRet createSnapshot(TAddr source, TAddr target, boolean flag);
    public native MordaRet removeSnapshot(TAddr a);

    /** A dedicated spare of one logical drive. */
    public native MordaRet createAssignedHotSpare(TAddr drive, TAddr logicalDrive);
    public native MordaRet setGlobalHotSpare(TAddr a);
    public native MordaRet deleteSpare(TAddr a);
    public native MordaRet testAllSpares(TAddr a);
    public native MordaRet initializeHardDrive(TAddr a);
    /** Any value but 0 takes the drive down. */
    public native MordaRet setPhysicalDeviceState(TAddr a, int value);
    public native MordaRet identifyPhysicalDrive(TAddr a, short option);
    public native MordaRet startHardDriveTask(TAddr a, int task);

    public native MordaRet scanForDrives(TAddr a, boolean async);
    public native MordaRet setDataScrubbing(TAddr a, boolean on);
    public native MordaRet recalibrateBattery(TAddr a);
    public native MordaRet setAlarmState(TAddr a, int state);
    public native MordaRet setCopybackEnabled(TAddr a, boolean on);
    public native MordaRet flashImage(TAddr a, String file);

    /** drives: any object with "long getAddrCount()" and "TAddr getAddr(int)" naming the drives. */
    public native MordaRet createDiskSet(TAddr a, Object drives, String label);
    public native MordaRet deleteDiskSet(TAddr a);
    public native MordaRet addDrivesToDiskSet(TAddr a, Object drives);
    public native MordaRet removeDrivesFromDiskSet(TAddr a, Object drives);
    public native MordaRet setDiskSetName(TAddr a, String name);
    public native MordaRet setDiskSetSpareEnabled(TAddr a, boolean on);
    public native MordaRet setDiskSetOwnership(TAddr a, int state);
}

package com.vek.sysmgt.tolvino.dataproc;

import com.vek.sysmgt.tolvino.dataproc.jni.TAddr;
import com.vek.sysmgt.tolvino.dataproc.jni.TarnRet;

/**
 * The Tarn controllers as the native library stortarn shows them. The caller loads the library, calls
 * constructDLL before anything else and destructDLL at the end, and never runs those two while another
 * native of this class runs. The XML natives leave their text in the three String fields.
 */
public class TarnDataProc {
    public String xmlConfigBuffer;
    public String xmlTasksBuffer;
    public String eventsBuffer;

    public native TarnRet constructDLL();
    public native TarnRet destructDLL();
    /** Rebuilds the configuration; the XML goes to xmlConfigBuffer. */
    public native TarnRet getSystemConfig();
    /** countHolder: any object with a long field "value", which receives the count. */
    public native TarnRet getControllerCount(Object countHolder);
    /** The running task of a logical drive as XML in xmlTasksBuffer. */
    public native TarnRet getTasks(TAddr a);
    /** The controller's events from a sequence number on as XML in eventsBuffer. */
    public native TarnRet getEvents(TAddr a, long from);
    public native TarnRet abortTask(TAddr a, long taskID);
    public native TarnRet changeLogicalDriveName(TAddr a, String name);
    /**
     * chunks: objects with long fields "startSector" and "numSector", int fields "type" and "group" and a
     * method "getDeviceID()" answering the drive's DeviceID.
     */
    public native TarnRet createLogicalDrive(TAddr a, int raidLevel, int stripeSize, String name, Object[] chunks,
            int readCache, int writeCache, int initMethod, int taskPriority);
    /** spares: any object with "long getAddrCount()" and "TAddr getAddr(int)" naming the logical drives. */
    public native TarnRet createDedicatedSpare(TAddr a, Object spares);
    public native TarnRet deleteLogicalDrive(TAddr a);
    public native TarnRet flashImage(TAddr a, String file);
    public native TarnRet initializeLogicalDrive(TAddr a, short method, short priority);
    public native TarnRet setDeviceState(TAddr a, int state);
    public native TarnRet setITNexusLossTime(TAddr a, int time);
    public native TarnRet setPhysicalDriveCache(TAddr a, int mode);
    public native TarnRet setTaskPriority(TAddr a, int taskID, int priority);
    public native TarnRet synchronizeLogicalDrive(TAddr a, boolean verify);
    public native TarnRet setLogicalDriveState(TAddr a, int state);
    public native TarnRet setLogicalDriveCache(TAddr a, int readMode, int writeMode);
    public native TarnRet identifyDevice(TAddr a, short option);
    public native TarnRet scanForDrives(TAddr a, boolean async);
    public native TarnRet testAllSpares(TAddr a);
    public native TarnRet setAlarmState(TAddr a, int state);
}

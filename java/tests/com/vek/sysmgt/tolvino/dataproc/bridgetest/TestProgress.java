package com.vek.sysmgt.tolvino.dataproc.bridgetest;

/** A progress object as the Kyx getProgress fills it. */
public class TestProgress {
    public int type;
    public int status;
    public int adapter;
    public int logicalDrive;
    public int channel;
    public int device;
    public int percent;
    public int taskID;
    public int taskPriority;

    /** Every field set to the same value. */
    public TestProgress(int all) {
        type = status = adapter = logicalDrive = channel = device = percent = taskID = taskPriority = all;
    }

    public int[] values() {
        return new int[] {type, status, adapter, logicalDrive, channel, device, percent, taskID, taskPriority};
    }
}

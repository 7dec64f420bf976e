package com.vek.sysmgt.tolvino.dataproc.jni;

/** The address of one node of a Tarn configuration: 0x7FFFFFFF leaves an id unset. */
public class TAddr {
    public static final int UNSET = 0x7FFFFFFF;

    public int adapter = UNSET;
    public int array = UNSET;
    public int logicalDrive = UNSET;
    public int channel = UNSET;
    public int device = UNSET;

    public TAddr() {}

    public TAddr(int adapter, int array, int logicalDrive, int channel, int device) {
        this.adapter = adapter;
        this.array = array;
        this.logicalDrive = logicalDrive;
        this.channel = channel;
        this.device = device;
    }

    public static TAddr controller(int adapter) {
        return new TAddr(adapter, UNSET, UNSET, UNSET, UNSET);
    }

    public static TAddr logicalDrive(int adapter, int logicalDrive) {
        return new TAddr(adapter, UNSET, logicalDrive, UNSET, UNSET);
    }

    public static TAddr device(int adapter, int channel, int device) {
        return new TAddr(adapter, UNSET, UNSET, channel, device);
    }
}

package com.vek.sysmgt.tolvino.dataproc.bridgetest;

/** The recording library object behind the test build of the Kyx natives (libstorkyx_probe). */
public final class KyxProbeControl {
    private KyxProbeControl() {}

    /** The operations called since the last take, one line each. */
    public static native String takeCalls();
    /** The fourteen words of the result every operation answers. */
    public static native void setAnswer(int[] words);
    /** The bytes getEvents writes and getControllerLog copies into its buffer. */
    public static native void setText(byte[] text);
    /** What getControllerLog leaves in its length cell; -1: the bytes it copied. */
    public static native void setLogLength(long length);
    public static native void setCount(long count);
    /**
     * The tasks getTasks answers, ten ints each: adapter, array, logical drive, channel, device, type, state,
     * percent, task id, priority.
     */
    public static native void setTasks(int[] tasks);
    /** The next library objects cannot be made. */
    public static native void setFailCreate(boolean fail);
    public static native int liveLibraries();
    /** Operations that reached the library while the entry lock was free, since the last take. */
    public static native int takeUnlockedCalls();
    /** The id of the one controller of the probe's tree, which carries "createLogicalDrive". */
    public static native int probeController();
}

package com.vek.sysmgt.tolvino.dataproc.jni;

/** The result of a Kyx native: the first six words of the library's result record. */
public class MordaRet {
    public int iReturnCode;
    public int iAPIReturnCode;
    public int iIOCTLReturnCode;
    public int iRetryNumber;
    public int iunSignedReturnValue;
    public int iSignedReturnValue;

    public MordaRet() {}

    /** The six words in field order. */
    public int[] words() {
        return new int[] {iReturnCode, iAPIReturnCode, iIOCTLReturnCode, iRetryNumber, iunSignedReturnValue,
            iSignedReturnValue};
    }

    @Override
    public String toString() {
        return java.util.Arrays.toString(words());
    }
}

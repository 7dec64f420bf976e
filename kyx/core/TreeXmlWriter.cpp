/*
 * Writes a node tree as indented XML, with the start tag put out in enter and the end tag in
 * leave. Both share indent, which enter raises by step even for a self-closed element, so leave
 * must follow each enter, also one that returned false.
 */
#include "kyx/core/TreeXmlWriter.h"

#include "kyx/core/ApiXmlWriter.h"
#include "kyx/core/ReadFailures.h"
#include "storlib/Debug.h"

TreeXmlWriter::TreeXmlWriter(ApiXmlWriter& writer, int step, int indent)
    : writer(writer), step(step), indent(indent) {
    traceConstruct("TreeXmlWriter");
}

TreeXmlWriter::~TreeXmlWriter() { traceDestruct("TreeXmlWriter"); }

bool TreeXmlWriter::writtenAlone(const StorObjectC& node) {
    return node.getChildCount() == 0 || node.isInstanceOf("Array");
}

bool TreeXmlWriter::enter(StorObjectC& node) {
    VStream& out = writer.getStream();
    if (indent > 0) out.writeChars(' ', indent);
    out.writeChar('<');
    out.writeString(node.serializedName());
    node.writeAttributes(writer);
    if (node.getReadFailures() != 0)
        writer.writeText("readFailures", readfailure::textOf(node.getReadFailures()).c_str());
    const bool alone = writtenAlone(node);
    out.writeString(alone ? "/>\n" : ">\n");
    indent += step;
    return !node.isInstanceOf("Array");
}

bool TreeXmlWriter::leave(StorObjectC& node) {
    // Lowered before the early return, so a self-closed element gives its step back too and an end
    // tag lines up with its start tag.
    indent -= step;
    if (writtenAlone(node)) return true;
    VStream& out = writer.getStream();
    if (indent > 0) out.writeChars(' ', indent);
    out.writeString("</");
    out.writeString(node.serializedName());
    out.writeString(">\n");
    return true;
}

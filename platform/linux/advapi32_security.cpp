// advapi32: security identifiers, access-control lists and security descriptors, in the byte layouts
// Windows documents (see platform/linux/advapi32.h), so a descriptor built here is byte for byte the one
// Windows builds.
#include <cstdlib>

#include "platform/linux/internal.h"

namespace {

// Sub-authorities start at this offset, so a SID with two of them takes 8 + 4 x 2 = 16 bytes.
constexpr size_t kSidHeader = 8;  // revision, count, 6-byte authority

// The length of a valid SID at `sid`, or 0 when it is not one.
DWORD sidLength(const void* sid) {
    if (!sid) return 0;
    auto* bytes = static_cast<const BYTE*>(sid);
    // Just the revision and the count are checked. A count of 0 passes and gives 8 bytes; the
    // largest count, 15, gives 68. Since no valid SID is shorter than 8, a result of 0 is free to
    // mean "invalid".
    if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES) return 0;
    return static_cast<DWORD>(kSidHeader + 4 * bytes[1]);
}

// The same for a SID that must lie within `room` bytes.
DWORD sidLengthWithin(const BYTE* sid, size_t room) {
    // The fixed part must fit before sidLength may read the count from it; the length that count
    // implies is then held against the room.
    if (room < kSidHeader) return 0;
    DWORD length = sidLength(sid);
    return length <= room ? length : 0;
}

// Accepts 2, 3 and 4, the whole range between the two named revisions.
bool validAclRevision(DWORD revision) { return revision >= ACL_REVISION && revision <= ACL_REVISION_DS; }

// Walks the ACEs of a valid-looking ACL; answers the offset just past the last one, or 0 when an ACE runs
// past the ACL's size or its SID is malformed.
size_t aceEnd(const ACL* acl) {
    auto* bytes = reinterpret_cast<const BYTE*>(acl);
    size_t offset = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i) {
        // The offset starts at 8 and never passes AclSize, because each ACE is checked against
        // what is left before it is added. The unsigned subtraction therefore cannot wrap,
        // provided AclSize is at least 8, which validAcl checks before calling here.
        if (acl->AclSize - offset < sizeof(ACE_HEADER)) return 0;
        ACE_HEADER header;
        // Copied out rather than read through a cast pointer, so the walk does not depend on how
        // the buffer is aligned.
        std::memcpy(&header, bytes + offset, sizeof header);
        // The minimum size also guarantees progress: an ACE of size 0 would leave the offset where
        // it was.
        if (header.AceSize < sizeof(ACE_HEADER) || header.AceSize % 4 != 0 || header.AceSize > acl->AclSize - offset)
            return 0;
        // Allowed and denied ACEs share one layout, with the SID at offset 8. ACEs of other types
        // are stepped over by their size, their contents unchecked.
        if (header.AceType == ACCESS_ALLOWED_ACE_TYPE || header.AceType == ACCESS_DENIED_ACE_TYPE) {
            size_t sidOffset = offsetof(ACCESS_ALLOWED_ACE, SidStart);
            if (header.AceSize < sidOffset ||
                sidLengthWithin(bytes + offset + sidOffset, header.AceSize - sidOffset) == 0)
                return 0;
        }
        offset += header.AceSize;
    }
    // An ACL without ACEs answers 8, so 0 is unambiguous as the failure value.
    return offset;
}

bool validAcl(const ACL* acl) {
    // The order matters: the size must be known to cover the header before aceEnd subtracts
    // offsets from it.
    return acl && validAclRevision(acl->AclRevision) && acl->AclSize >= sizeof(ACL) && acl->AclSize % 4 == 0 &&
           aceEnd(acl) != 0;
}

// A descriptor that may be changed: revision 1 and the absolute form.
SECURITY_DESCRIPTOR* writable(PSECURITY_DESCRIPTOR descriptor) {
    // Sets the last error itself on each failure, so the setters that call it just return FALSE.
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (!sd) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (sd->Revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return nullptr;
    }
    // A self-relative descriptor holds 32-bit offsets where the absolute form has pointers, so
    // storing a pointer in it would overwrite its neighbouring fields.
    if (sd->Control & SE_SELF_RELATIVE) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return sd;
}

// The self-relative form: the four 32-bit offsets follow the 4-byte header, and 0 means "none".
struct SelfRelative {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    // The offsets sit at 4, 8, 12 and 16, making the structure 20 bytes long; an offset below 20
    // would point back into it.
    DWORD Owner;
    DWORD Group;
    DWORD Sacl;
    DWORD Dacl;
};

}  // namespace

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                                     DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                                     DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                                     DWORD nSubAuthority6, DWORD nSubAuthority7, PSID* pSid) {
    // The limit of 8 comes from the eight parameters; sidLength itself accepts up to 15
    // sub-authorities.
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Gathered into an array so that the first nSubAuthorityCount can be copied in one step; the
    // rest are ignored.
    const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                           nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    size_t length = kSidHeader + 4 * nSubAuthorityCount;
    // The caller owns this block and must release it with FreeSid, which uses the matching free.
    auto* sid = static_cast<BYTE*>(std::calloc(1, length));
    if (!sid) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    sid[0] = SID_REVISION;
    sid[1] = nSubAuthorityCount;
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    // Sub-authorities are stored in the machine's order (little-endian); the authority is big-endian.
    std::memcpy(sid + kSidHeader, subs, 4 * nSubAuthorityCount);
    *pSid = sid;
    return TRUE;
}

PVOID WINAPI FreeSid(PSID pSid) {
    // A null pointer is harmless here, as free ignores it.
    std::free(pSid);
    return nullptr;
}

// Answers 0 for an invalid SID and leaves the last error alone, unlike IsValidSid.
DWORD WINAPI GetLengthSid(PSID pSid) { return sidLength(pSid); }

BOOL WINAPI IsValidSid(PSID pSid) {
    if (sidLength(pSid) == 0) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI InitializeAcl(PACL pAcl, DWORD nAclLength, DWORD dwAclRevision) {
    // AclSize is a 16-bit field, hence the upper limit.
    if (!pAcl || !validAclRevision(dwAclRevision) || nAclLength > 0xFFFF) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (nAclLength < sizeof(ACL)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    pAcl->AclRevision = static_cast<BYTE>(dwAclRevision);
    pAcl->Sbz1 = 0;
    // Rounds down to a multiple of 4, which validAcl insists on: 30 becomes 28. The bytes after
    // the header are not cleared; the ACE count of 0 keeps aceEnd from reading them.
    pAcl->AclSize = static_cast<WORD>(nAclLength & ~3u);
    pAcl->AceCount = 0;
    pAcl->Sbz2 = 0;
    return TRUE;
}

BOOL WINAPI AddAccessAllowedAce(PACL pAcl, DWORD dwAceRevision, DWORD AccessMask, PSID pSid) {
    // Checks the existing ACEs too, so the end offset taken below is where the last one really
    // stops.
    if (!validAcl(pAcl)) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    if (!validAclRevision(dwAceRevision)) {
        SetLastError(ERROR_REVISION_MISMATCH);
        return FALSE;
    }
    DWORD length = sidLength(pSid);
    if (length == 0) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    size_t end = aceEnd(pAcl);
    size_t aceSize = offsetof(ACCESS_ALLOWED_ACE, SidStart) + length;
    // An ACL of 28 bytes has 20 free after its header. A SID with one sub-authority is 12 bytes
    // and its ACE 20, so one such ACE fits exactly and a second is refused. Nothing has been
    // written at this point, so a refusal leaves the ACL unchanged.
    if (aceSize > pAcl->AclSize - end) {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    auto* ace = reinterpret_cast<BYTE*>(pAcl) + end;
    ACE_HEADER header{ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize)};
    std::memcpy(ace, &header, sizeof header);
    std::memcpy(ace + offsetof(ACCESS_ALLOWED_ACE, Mask), &AccessMask, sizeof AccessMask);
    std::memcpy(ace + offsetof(ACCESS_ALLOWED_ACE, SidStart), pSid, length);
    ++pAcl->AceCount;
    // An ACE of a later revision raises the ACL's revision to it.
    if (dwAceRevision > pAcl->AclRevision) pAcl->AclRevision = static_cast<BYTE>(dwAceRevision);
    return TRUE;
}

BOOL WINAPI InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    if (!pSecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    *sd = SECURITY_DESCRIPTOR{};
    // The control bits are all zero after the reset, which marks the absolute form and lets the
    // setters accept this descriptor.
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PACL pDacl,
                                      BOOL bDaclDefaulted) {
    SECURITY_DESCRIPTOR* sd = writable(pSecurityDescriptor);
    if (!sd) return FALSE;
    // Both bits are cleared first so that nothing lingers from an earlier call. When no DACL is
    // present, pDacl and bDaclDefaulted are ignored.
    sd->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
    if (bDaclPresent) {
        sd->Control |= SE_DACL_PRESENT;
        if (bDaclDefaulted) sd->Control |= SE_DACL_DEFAULTED;
        // Just the pointer is kept, so the ACL must outlive the descriptor. Null is accepted and
        // differs from an absent DACL by the present bit.
        sd->Dacl = pDacl;
    } else {
        sd->Dacl = nullptr;
    }
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pOwner,
                                       BOOL bOwnerDefaulted) {
    SECURITY_DESCRIPTOR* sd = writable(pSecurityDescriptor);
    if (!sd) return FALSE;
    // The SID is neither copied nor checked here; it must stay alive as long as the descriptor
    // uses it. IsValidSecurityDescriptor is where a malformed one is noticed. Null clears the
    // owner.
    sd->Owner = pOwner;
    sd->Control &= static_cast<WORD>(~SE_OWNER_DEFAULTED);
    if (bOwnerDefaulted) sd->Control |= SE_OWNER_DEFAULTED;
    return TRUE;
}

BOOL WINAPI SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                       BOOL bGroupDefaulted) {
    SECURITY_DESCRIPTOR* sd = writable(pSecurityDescriptor);
    if (!sd) return FALSE;
    // Held by pointer on the same terms as the owner.
    sd->Group = pGroup;
    sd->Control &= static_cast<WORD>(~SE_GROUP_DEFAULTED);
    if (bGroupDefaulted) sd->Control |= SE_GROUP_DEFAULTED;
    return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    auto fail = [] {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    };
    if (!pSecurityDescriptor) return fail();
    auto* header = static_cast<const SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    // Revision and control bits lie at the same place in both forms, so they can be read before
    // the form is known.
    if (header->Revision != SECURITY_DESCRIPTOR_REVISION) return fail();
    const void* owner;
    const void* group;
    const ACL* sacl = nullptr;
    const ACL* dacl = nullptr;
    if (header->Control & SE_SELF_RELATIVE) {
        // Offsets from the descriptor's start; the caller vouches for the bytes behind them.
        SelfRelative rel;
        std::memcpy(&rel, pSecurityDescriptor, sizeof rel);
        auto* base = static_cast<const BYTE*>(pSecurityDescriptor);
        auto at = [&](DWORD offset) -> const BYTE* {
            return offset == 0 ? nullptr : offset < sizeof(SelfRelative) ? base : base + offset;
        };
        // All four offsets are checked, even for a list whose present bit is clear. 0 and 20 pass;
        // 16 lies inside the fixed part and 22 is not a multiple of 4, so both fail.
        for (DWORD offset : {rel.Owner, rel.Group, rel.Sacl, rel.Dacl})
            if (offset != 0 && (offset < sizeof(SelfRelative) || offset % 4 != 0)) return fail();
        owner = at(rel.Owner);
        group = at(rel.Group);
        // A list counts only when its present bit is set; otherwise its offset is not followed and
        // the pointer stays null.
        if (rel.Control & SE_SACL_PRESENT) sacl = reinterpret_cast<const ACL*>(at(rel.Sacl));
        if (rel.Control & SE_DACL_PRESENT) dacl = reinterpret_cast<const ACL*>(at(rel.Dacl));
    } else {
        owner = header->Owner;
        group = header->Group;
        if (header->Control & SE_SACL_PRESENT) sacl = header->Sacl;
        if (header->Control & SE_DACL_PRESENT) dacl = header->Dacl;
    }
    // A missing owner or group is acceptable; one that is set must be a well-formed SID.
    if (owner && sidLength(owner) == 0) return fail();
    if (group && sidLength(group) == 0) return fail();
    // A present but null ACL is allowed (it grants everyone everything); a present one must be whole.
    if (sacl && !validAcl(sacl)) return fail();
    if (dacl && !validAcl(dacl)) return fail();
    return TRUE;
}

#include "platform/host/dos_errors.h"

#include <cerrno>

namespace platform {

namespace {

DosFailure Plain(uint16_t code) {
  return DosFailure{code, false, 0};
}

DosFailure CriticalFailure(uint8_t criticalCode) {
  return DosFailure{static_cast<uint16_t>(criticalCode + CriticalCodeBase), true, criticalCode};
}

}  // namespace

DosFailure DosErrorFromErrno(int error, HostRequest request, bool directoryMissing) {
  const bool writing = request == HostRequest::Write;
  switch (error) {
    case 0:
      return Plain(DosOk);
    case ENOENT:
      return Plain(directoryMissing ? DosPathNotFound : DosFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return Plain(DosPathNotFound);
    case EMFILE:
    case ENFILE:
      return Plain(DosTooManyOpenFiles);
    case EACCES:
    case EPERM:
      // A lock request refused because another open file holds the region.
      if (request == HostRequest::Lock) return Plain(DosLockViolation);
      if (request == HostRequest::Share) return Plain(DosSharingViolation);
      return Plain(DosAccessDenied);
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENOSPC:  // no room for a new directory entry; writes treat it as a short write
    case EDQUOT:
    case EFBIG:
      return Plain(DosAccessDenied);
    case EBADF:
      return Plain(DosInvalidHandle);
    case ENOMEM:
      return Plain(DosInsufficientMemory);
    case EEXIST:
      return Plain(DosFileExists);
    case EAGAIN:
    case EDEADLK:
      if (request == HostRequest::Share) return Plain(DosSharingViolation);
      if (request == HostRequest::Lock) return Plain(DosLockViolation);
      return Plain(DosGeneralFailure);
    case EINVAL:
    case ESPIPE:
    case ENOSYS:
    case EOPNOTSUPP:
    case EOVERFLOW:
      return Plain(DosInvalidFunction);
    case EIO:
      return CriticalFailure(writing ? CritWriteFault : CritReadFault);
    // A medium, device or network share that has gone away: the drive is not ready.
    case ENOMEDIUM:
    case ENXIO:
    case ENODEV:
    case ESTALE:
    case ENOTCONN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case ENOLINK:
    case EREMOTEIO:
    case ECOMM:
    case EMEDIUMTYPE:
      return CriticalFailure(CritDriveNotReady);
    default:
      return Plain(DosGeneralFailure);
  }
}

}  // namespace platform

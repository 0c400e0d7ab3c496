/*
 * A test driver for the Vexa card: a kernel-mode driver that creates the card's device
 * (\Device\QV7200, reached as \\.\QV7200 through \DosDevices\QV7200) and answers the card's
 * control requests over a model of the card, so that the library's device path (CreateFileA,
 * DeviceIoControl, the byte counts that come back, CloseHandle) runs for real under Wine or on a
 * Windows test machine. It is a test fixture, never shipped (see README.md).
 *
 * The model: a register file of 65536 16-bit words, a sample buffer of QV7200T_BUFFER_CAPACITY
 * records with its overflow and L1 overflow flags, a firmware word, the switches for the laser,
 * the sample-enable bit, interrupts and poll mode, and the fine-counter period. While the enable
 * bit is set, interrupts are on and the calibration set-up is loaded (register 0x20 = 0x90 and
 * register 0x24 = 0x67), each sample transfer finds CALIBRATION_BURST more records in the buffer,
 * all zero but the fine-count bits, which carry the fine-counter period. (The model keeps no
 * clock: its answers depend only on the requests, so that a test's outcome does too.) Reset
 * switches laser, enable bit, interrupts and poll mode off and keeps registers, buffer and flags. The status block and the two diagnostic reads answer as the
 * simulated card's do: status words 0 bytes waiting, 1 switch bits (0 laser, 1 enable bit,
 * 2 interrupts, 3 poll mode, 4 calibration set-up), 2 threshold, 3 range divider, 4 overflow,
 * 5 L1 overflow, 6 firmware word; the bench read echoes its words; the DPC read answers its first
 * six words and the number of sample transfers since the model was reset.
 *
 * Requests: the card's codes are METHOD_BUFFERED (data in Irp->AssociatedIrp.SystemBuffer, the
 * output overwriting the input) except IOCTL_READ_SAMPLES, METHOD_IN_DIRECT, whose output buffer
 * arrives as Irp->MdlAddress. A request whose buffers are smaller than it needs fails with
 * STATUS_BUFFER_TOO_SMALL (Win32 error 122), an unknown code with STATUS_INVALID_DEVICE_REQUEST
 * (error 1), an injected failure with STATUS_UNSUCCESSFUL (error 31); a failed request changes
 * nothing. The device may be opened any number of times at once, as the library's five slots
 * need. The private codes of qv7200_test.h set the model up and read back the request log.
 *
 * Only ntoskrnl's interfaces are used. One kernel mutex guards the model: requests may come from
 * several threads.
 */
#include <ntddk.h>

#include "board/card_requests.h"
#include "qv7200_test.h"

#define CARD_CODE(function, method) (0x9C400000u | ((function) << 2) | (method))
#define IOCTL_RESET_BOARD CARD_CODE(0x800, METHOD_BUFFERED)
#define IOCTL_SET_SAMPLE_EN_BIT CARD_CODE(0x801, METHOD_BUFFERED)
#define IOCTL_SAMPLING_DISABLE CARD_CODE(0x802, METHOD_BUFFERED)
#define IOCTL_CLEAR_ENCODER CARD_CODE(0x803, METHOD_BUFFERED)
#define IOCTL_READ_SAMPLES CARD_CODE(0x805, METHOD_IN_DIRECT)
#define IOCTL_ENABLE_INTERRUPTS CARD_CODE(0x806, METHOD_BUFFERED)
#define IOCTL_DISABLE_INTERRUPTS CARD_CODE(0x807, METHOD_BUFFERED)
#define IOCTL_READ_WORD CARD_CODE(0x80A, METHOD_BUFFERED)
#define IOCTL_WRITE_WORD CARD_CODE(0x80B, METHOD_BUFFERED)
#define IOCTL_SET_THRESHOLD CARD_CODE(0x80D, METHOD_BUFFERED)
#define IOCTL_CLEAR_OVERFLOW CARD_CODE(0x80F, METHOD_BUFFERED)
#define IOCTL_CLEAR_SAMPLE_BUFFER CARD_CODE(0x810, METHOD_BUFFERED)
#define IOCTL_SET_POLL_MODE CARD_CODE(0x811, METHOD_BUFFERED)
#define IOCTL_GET_STATUS CARD_CODE(0x812, METHOD_BUFFERED)
#define IOCTL_DATA_AVAILABLE CARD_CODE(0x813, METHOD_BUFFERED)
#define IOCTL_LASER_ON CARD_CODE(0x814, METHOD_BUFFERED)
#define IOCTL_LASER_OFF CARD_CODE(0x815, METHOD_BUFFERED)
#define IOCTL_SET_RANGE_DIV CARD_CODE(0x817, METHOD_BUFFERED)
#define IOCTL_GET_FPGA_VERSION CARD_CODE(0x818, METHOD_BUFFERED)
#define IOCTL_CLEAR_L1_OVERFLOW CARD_CODE(0x819, METHOD_BUFFERED)
#define IOCTL_BENCH_PCI_READ CARD_CODE(0x820, METHOD_BUFFERED)
#define IOCTL_GET_DPC_READ_TIME CARD_CODE(0x821, METHOD_BUFFERED)

#define RECORD_BYTES 16u
#define CALIBRATION_BURST 8u
#define POOL_TAG 0x37325651u /* "QV27" */

typedef struct Card {
    KMUTEX lock;
    LONG opens;
    ULONG lastOpen[3]; /* desired access, share access, create options */
    USHORT firmwareWord;
    USHORT registers[65536];
    UCHAR buffer[QV7200T_BUFFER_CAPACITY * RECORD_BYTES];  /* a ring of records */
    ULONG first, count;                                     /* records waiting, from first */
    ULONG overflow, l1Overflow;
    BOOLEAN laserOn, sampleEnableBit, interruptsEnabled, pollMode;
    USHORT threshold, rangeDivider;
    ULONG finePeriod;
    ULONG readLimit;
    ULONG transfers;
    ULONG failCode, failAfter, failTimes;
    ULONG logged;
    Qv7200tLogEntry log[QV7200T_LOG_CAPACITY];
} Card;

static Card *card;
static const WCHAR deviceName[] = L"\\Device\\QV7200";
static const WCHAR linkName[] = L"\\DosDevices\\QV7200";

static void Copy(void *to, const void *from, ULONG n) {
    UCHAR *d = to;
    const UCHAR *s = from;
    while (n-- > 0) *d++ = *s++;
}

static void Zero(void *to, ULONG n) {
    UCHAR *d = to;
    while (n-- > 0) *d++ = 0;
}

static USHORT Get16(const UCHAR *p) { return (USHORT)(p[0] | p[1] << 8); }
static ULONG Get32(const UCHAR *p) { return p[0] | (ULONG)p[1] << 8 | (ULONG)p[2] << 16 | (ULONG)p[3] << 24; }
static void Put16(UCHAR *p, USHORT v) { p[0] = (UCHAR)v; p[1] = (UCHAR)(v >> 8); }
static void Put32(UCHAR *p, ULONG v) {
    int i;
    for (i = 0; i < 4; ++i) p[i] = (UCHAR)(v >> (8 * i));
}

static BOOLEAN CalibrationSetUp(void) { return card->registers[0x20] == 0x90 && card->registers[0x24] == 0x67; }

/* Appends records; those past the capacity are dropped and set both overflow flags. */
static void Queue(const UCHAR *records, ULONG n) {
    ULONG i;
    for (i = 0; i < n; ++i) {
        if (card->count == QV7200T_BUFFER_CAPACITY) {
            card->overflow = card->l1Overflow = 1;
            return;
        }
        Copy(card->buffer + ((card->first + card->count) % QV7200T_BUFFER_CAPACITY) * RECORD_BYTES,
             records + i * RECORD_BYTES, RECORD_BYTES);
        ++card->count;
    }
}

/* Writes the records the card produced under the calibration set-up before a transfer. */
static void ProduceCalibrationRecords(void) {
    UCHAR record[RECORD_BYTES];
    ULONG n;
    if (!(card->sampleEnableBit && card->interruptsEnabled && CalibrationSetUp())) return;
    Zero(record, sizeof record);
    Put32(record + 12, card->finePeriod);
    for (n = 0; n < CALIBRATION_BURST; ++n) Queue(record, 1);
}

static void ResetModel(void) {
    Zero(card->registers, sizeof card->registers);
    card->firmwareWord = 1;
    card->first = card->count = 0;
    card->overflow = card->l1Overflow = 0;
    card->laserOn = card->sampleEnableBit = card->interruptsEnabled = card->pollMode = FALSE;
    card->threshold = card->rangeDivider = 0;
    card->finePeriod = 800;
    card->readLimit = 0;
    card->transfers = 0;
    card->failCode = card->failAfter = card->failTimes = 0;
    card->logged = 0;
    card->lastOpen[0] = card->lastOpen[1] = card->lastOpen[2] = 0;
}

/* The input and output sizes a card request needs at least; FALSE for a code the card lacks. */
static BOOLEAN CardNeeds(ULONG code, ULONG *in, ULONG *out) {
    switch (code) {
#define NEEDS(name, inBytes, outBytes) \
    case name:                         \
        *in = inBytes;                 \
        *out = outBytes;               \
        return TRUE;
        VEXA_CARD_REQUESTS(NEEDS)
#undef NEEDS
    default: *in = *out = 0; return FALSE;
    }
}

static void Log(ULONG code, const UCHAR *in, ULONG inSize, ULONG outSize) {
    if (card->logged < QV7200T_LOG_CAPACITY) {
        Qv7200tLogEntry *e = &card->log[card->logged];
        ULONG kept = inSize < QV7200T_LOG_INPUT_BYTES ? inSize : QV7200T_LOG_INPUT_BYTES;
        Zero(e, sizeof *e);
        e->code = code;
        e->inputSize = inSize;
        e->outputSize = outSize;
        if (in != NULL) Copy(e->input, in, kept);
    }
    ++card->logged;
}

/* One sample transfer into out (room for outSize bytes); returns the bytes delivered. */
static ULONG ReadSamples(UCHAR *out, ULONG outSize) {
    ULONG n = outSize / RECORD_BYTES, i;
    if (card->readLimit != 0 && n > card->readLimit) n = card->readLimit;
    if (n > card->count) n = card->count;
    for (i = 0; i < n; ++i) {
        Copy(out + i * RECORD_BYTES, card->buffer + card->first * RECORD_BYTES, RECORD_BYTES);
        card->first = (card->first + 1) % QV7200T_BUFFER_CAPACITY;
        --card->count;
    }
    ++card->transfers;
    return n * RECORD_BYTES;
}

/* A card request whose sizes were checked; io is the system buffer (or the mapped MDL for the
 * sample transfer). Returns the bytes written to the output. */
static ULONG Answer(ULONG code, UCHAR *io, ULONG outSize) {
    ULONG i;
    switch (code) {
    case IOCTL_RESET_BOARD:
        card->laserOn = card->sampleEnableBit = card->interruptsEnabled = card->pollMode = FALSE;
        return 0;
    case IOCTL_SET_SAMPLE_EN_BIT: card->sampleEnableBit = TRUE; return 0;
    case IOCTL_SAMPLING_DISABLE: card->sampleEnableBit = FALSE; return 0;
    case IOCTL_ENABLE_INTERRUPTS: card->interruptsEnabled = TRUE; return 0;
    case IOCTL_DISABLE_INTERRUPTS: card->interruptsEnabled = FALSE; return 0;
    case IOCTL_CLEAR_OVERFLOW: card->overflow = 0; return 0;
    case IOCTL_CLEAR_L1_OVERFLOW: card->l1Overflow = 0; return 0;
    case IOCTL_CLEAR_SAMPLE_BUFFER: card->first = card->count = 0; return 0;
    case IOCTL_CLEAR_ENCODER: return 0; /* the encoders are the scanner's */
    case IOCTL_LASER_ON: card->laserOn = TRUE; return 0;
    case IOCTL_LASER_OFF: card->laserOn = FALSE; return 0;
    case IOCTL_SET_THRESHOLD: card->threshold = Get16(io); return 0;
    case IOCTL_SET_POLL_MODE: card->pollMode = Get16(io) != 0; return 0;
    case IOCTL_SET_RANGE_DIV: card->rangeDivider = Get16(io); return 0;
    case IOCTL_WRITE_WORD: card->registers[Get16(io)] = Get16(io + 2); return 0;
    case IOCTL_READ_WORD: Put16(io, card->registers[Get16(io)]); return 2;
    case IOCTL_GET_FPGA_VERSION: Put16(io, card->firmwareWord); return 2;
    case IOCTL_DATA_AVAILABLE: Put32(io, card->count * RECORD_BYTES); return 4;
    case IOCTL_READ_SAMPLES:
        ProduceCalibrationRecords();
        if (io != NULL) return ReadSamples(io, outSize);
        ++card->transfers;
        return 0;
    case IOCTL_GET_STATUS: {
        ULONG words[7];
        words[0] = card->count * RECORD_BYTES;
        words[1] = (card->laserOn ? 1u : 0u) | (card->sampleEnableBit ? 2u : 0u) | (card->interruptsEnabled ? 4u : 0u) |
                   (card->pollMode ? 8u : 0u) | (CalibrationSetUp() ? 16u : 0u);
        words[2] = card->threshold;
        words[3] = card->rangeDivider;
        words[4] = card->overflow;
        words[5] = card->l1Overflow;
        words[6] = card->firmwareWord;
        for (i = 0; i < 7; ++i) Put32(io + 4 * i, words[i]);
        return 28;
    }
    case IOCTL_BENCH_PCI_READ: return 28; /* the words stay in the buffer: echoed */
    case IOCTL_GET_DPC_READ_TIME: Put32(io + 24, card->transfers); return 28;
    default: return 0;
    }
}

static NTSTATUS CardRequest(ULONG code, PIRP irp, ULONG inSize, ULONG outSize, ULONG *written) {
    UCHAR *io = irp->AssociatedIrp.SystemBuffer;
    ULONG needIn, needOut;
    if (code == IOCTL_READ_SAMPLES) {
        /* The output travels as an MDL; its input is none. */
        io = NULL;
        if (irp->MdlAddress != NULL && outSize > 0) {
            io = MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
            if (io == NULL) return STATUS_INSUFFICIENT_RESOURCES;
        }
        Log(code, NULL, inSize, outSize);
    } else {
        Log(code, io, inSize, outSize);
    }
    if (!CardNeeds(code, &needIn, &needOut)) return STATUS_INVALID_DEVICE_REQUEST;
    if (inSize < needIn || outSize < needOut) return STATUS_BUFFER_TOO_SMALL;
    if (code == card->failCode) {
        if (card->failAfter > 0) {
            --card->failAfter;
        } else if (card->failTimes > 0) {
            --card->failTimes;
            return STATUS_UNSUCCESSFUL;
        }
    }
    *written = Answer(code, io, outSize);
    return STATUS_SUCCESS;
}

static NTSTATUS TestRequest(ULONG code, PIRP irp, ULONG inSize, ULONG outSize, ULONG *written) {
    UCHAR *io = irp->AssociatedIrp.SystemBuffer;
    switch (code) {
    case QV7200T_RESET_MODEL: ResetModel(); return STATUS_SUCCESS;
    case QV7200T_QUEUE_SAMPLES:
        if (inSize % RECORD_BYTES != 0) return STATUS_INVALID_PARAMETER;
        Queue(io, inSize / RECORD_BYTES);
        return STATUS_SUCCESS;
    case QV7200T_SET_FIRMWARE_WORD:
        if (inSize < 2) return STATUS_BUFFER_TOO_SMALL;
        card->firmwareWord = Get16(io);
        return STATUS_SUCCESS;
    case QV7200T_SET_FINE_PERIOD:
        if (inSize < 4) return STATUS_BUFFER_TOO_SMALL;
        if (Get32(io) > 0x1FFF) return STATUS_INVALID_PARAMETER;
        card->finePeriod = Get32(io);
        return STATUS_SUCCESS;
    case QV7200T_READ_REGISTER:
        if (inSize < 2 || outSize < 2) return STATUS_BUFFER_TOO_SMALL;
        Put16(io, card->registers[Get16(io)]);
        *written = 2;
        return STATUS_SUCCESS;
    case QV7200T_FAIL_REQUEST:
        if (inSize < 12) return STATUS_BUFFER_TOO_SMALL;
        card->failCode = Get32(io);
        card->failAfter = Get32(io + 4);
        card->failTimes = Get32(io + 8);
        return STATUS_SUCCESS;
    case QV7200T_READ_LOG: {
        ULONG from, kept, n, i;
        if (inSize < 4 || outSize < 4) return STATUS_BUFFER_TOO_SMALL;
        from = Get32(io);
        kept = card->logged < QV7200T_LOG_CAPACITY ? card->logged : QV7200T_LOG_CAPACITY;
        n = (outSize - 4) / sizeof(Qv7200tLogEntry);
        if (from > kept) from = kept;
        if (n > kept - from) n = kept - from;
        Put32(io, card->logged);
        for (i = 0; i < n; ++i) Copy(io + 4 + i * sizeof(Qv7200tLogEntry), &card->log[from + i], sizeof(Qv7200tLogEntry));
        *written = 4 + n * sizeof(Qv7200tLogEntry);
        return STATUS_SUCCESS;
    }
    case QV7200T_SET_READ_LIMIT:
        if (inSize < 4) return STATUS_BUFFER_TOO_SMALL;
        card->readLimit = Get32(io);
        return STATUS_SUCCESS;
    case QV7200T_SET_OVERFLOW:
        if (inSize < 4) return STATUS_BUFFER_TOO_SMALL;
        card->overflow = Get32(io);
        return STATUS_SUCCESS;
    case QV7200T_OPEN_COUNT:
        if (outSize < 4) return STATUS_BUFFER_TOO_SMALL;
        Put32(io, (ULONG)card->opens);
        *written = 4;
        return STATUS_SUCCESS;
    case QV7200T_LAST_OPEN: {
        ULONG i;
        if (outSize < 12) return STATUS_BUFFER_TOO_SMALL;
        for (i = 0; i < 3; ++i) Put32(io + 4 * i, card->lastOpen[i]);
        *written = 12;
        return STATUS_SUCCESS;
    }
    default: return STATUS_INVALID_DEVICE_REQUEST;
    }
}

static NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG written) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS(status) ? written : 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

static NTSTATUS NTAPI DispatchControl(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
    ULONG inSize = stack->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
    ULONG written = 0;
    NTSTATUS status;
    (void)device;
    KeWaitForSingleObject(&card->lock, Executive, KernelMode, FALSE, NULL);
    if (code >= QV7200T_RESET_MODEL && code <= QV7200T_LAST_TEST_CODE)
        status = TestRequest(code, irp, inSize, outSize, &written);
    else
        status = CardRequest(code, irp, inSize, outSize, &written);
    KeReleaseMutex(&card->lock, FALSE);
    return Complete(irp, status, written);
}

static NTSTATUS NTAPI DispatchCreate(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    ULONG options = stack->Parameters.Create.Options & 0x00FFFFFFu; /* the disposition is the top byte */
    (void)device;
    if (options & FILE_NO_INTERMEDIATE_BUFFERING) {
        KeWaitForSingleObject(&card->lock, Executive, KernelMode, FALSE, NULL);
        card->lastOpen[0] = stack->Parameters.Create.SecurityContext != NULL
                                ? stack->Parameters.Create.SecurityContext->DesiredAccess
                                : 0;
        card->lastOpen[1] = stack->Parameters.Create.ShareAccess;
        card->lastOpen[2] = options;
        KeReleaseMutex(&card->lock, FALSE);
    }
    InterlockedIncrement(&card->opens);
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchClose(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    InterlockedDecrement(&card->opens);
    return Complete(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DispatchCleanup(PDEVICE_OBJECT device, PIRP irp) {
    (void)device;
    return Complete(irp, STATUS_SUCCESS, 0);
}

static void NTAPI DriverUnload(PDRIVER_OBJECT driver) {
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, linkName);
    IoDeleteSymbolicLink(&link);
    if (driver->DeviceObject != NULL) IoDeleteDevice(driver->DeviceObject);
    if (card != NULL) ExFreePoolWithTag(card, POOL_TAG);
    card = NULL;
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    UNICODE_STRING name, link;
    PDEVICE_OBJECT device = NULL;
    NTSTATUS status;
    (void)registryPath;
    card = ExAllocatePoolWithTag(NonPagedPool, sizeof(Card), POOL_TAG);
    if (card == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    Zero(card, sizeof(Card));
    KeInitializeMutex(&card->lock, 0);
    ResetModel();

    RtlInitUnicodeString(&name, deviceName);
    status = IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(card, POOL_TAG);
        card = NULL;
        return status;
    }
    RtlInitUnicodeString(&link, linkName);
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(device);
        ExFreePoolWithTag(card, POOL_TAG);
        card = NULL;
        return status;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}

/*
 * Declares, as pure virtual C++ structs, the Windows Runtime interfaces that the media and
 * thumbnail code calls through raw pointers. Each virtual function sits at the same vtable index
 * as the runtime's own method. Interfaces derive from IInspectable, which puts six slots ahead of
 * their own methods. Delegates such as the completion and event handlers derive from IUnknown
 * only, so their Invoke is the fourth slot. Unnamed methods in the middle of an interface keep
 * placeholders, and only methods after the last declared one are left out. At the end each
 * interface and parameterised instance gets its IID through __CRT_UUID_DECL, so __uuidof and
 * QueryInterface can name it.
 */
#pragma once

// The Windows Runtime interfaces the media watcher uses, which MinGW-w64 10 does not declare:
// Windows.Media.Control (the session manager, its sessions and their properties),
// Windows.Storage.Streams (the thumbnail stream and DataReader), and the parameterised
// asynchronous operation and event handler types over them. Method order and IIDs follow
// the Windows metadata (Windows.Media.Control.winmd, Windows.Foundation.winmd); the IIDs of
// the parameterised types are derived from their type signatures by the Windows Runtime's
// rule (SHA-1 over the signature in the namespace 11f47ad5-7b73-42c0-abae-878b1e16adee).
// Only the methods we call carry names; the rest keep their slots.

#include <windows.h>
// after windows.h
#include <inspectable.h>

#include <cstdint>

namespace orvane::win::winrt {

using Slot = HRESULT(STDMETHODCALLTYPE*)();  // a vtable entry we never call

// Crosses the ABI as a plain int, so these numbers must match the runtime's AsyncStatus; a
// completion Invoke reports one of them.
enum class AsyncStatus : int { started = 0, completed = 1, canceled = 2, error = 3 };

// Returned by an add_ event method and handed back by value to the matching remove_ to unregister;
// it travels as its one 64-bit field.
struct EventToken {
  std::int64_t value = 0;
};

// Declared ahead because the handler's Invoke takes the operation and the operation's
// put_Completed takes the handler.
template <typename R>
struct IAsyncOperation;

// AsyncOperationCompletedHandler<T>: a delegate, so an IUnknown with Invoke.
template <typename R>
struct IAsyncOperationCompletedHandler : IUnknown {
  // The operation calls this when it finishes; only with status completed does GetResults yield a
  // value.
  virtual HRESULT STDMETHODCALLTYPE Invoke(IAsyncOperation<R>* operation, AsyncStatus status) = 0;
};

template <typename R>
struct IAsyncOperation : IInspectable {
  // A Windows Runtime operation accepts one completion handler, and an operation that has already
  // finished calls it at once.
  virtual HRESULT STDMETHODCALLTYPE put_Completed(IAsyncOperationCompletedHandler<R>* handler) = 0;
  // Declared only to hold the slot between put_Completed and GetResults; moving it would shift
  // GetResults.
  virtual HRESULT STDMETHODCALLTYPE get_Completed(IAsyncOperationCompletedHandler<R>** handler) = 0;
  // For interface results R is itself a pointer, so this is an out-pointer that receives a
  // reference the caller must Release; for boolean and UINT32 it is the value.
  virtual HRESULT STDMETHODCALLTYPE GetResults(R* results) = 0;
};

// TypedEventHandler<TSender, TArgs>.
template <typename Sender, typename Args>
struct ITypedEventHandler : IUnknown {
  // The sender is the manager or session that raised the event; the argument types declare no
  // methods, so a handler learns only which event fired and from where.
  virtual HRESULT STDMETHODCALLTYPE Invoke(Sender* sender, Args* args) = 0;
};

// --- Windows.Storage.Streams ---

struct IInputStream : IInspectable {
  // The buffer and the returned operation are typed as IUnknown; the slot only needs arguments of
  // the right size.
  virtual HRESULT STDMETHODCALLTYPE ReadAsync(IUnknown* buffer, UINT32 count, UINT32 options,
                                              IUnknown** operation) = 0;
};

// Only the first two of its methods are declared; the rest follow in metadata order after them.
struct IRandomAccessStream : IInspectable {
  // Size in bytes as 64 bits, while DataReader::LoadAsync takes a UINT32 count, so a size must be
  // checked to fit before it is passed there.
  virtual HRESULT STDMETHODCALLTYPE get_Size(UINT64* size) = 0;
  // Kept only so the slots after it stay in place.
  virtual HRESULT STDMETHODCALLTYPE put_Size(UINT64 size) = 0;
  // GetInputStreamAt, GetOutputStreamAt, get_Position, Seek, CloneStream, get_CanRead,
  // get_CanWrite follow; never called.
};

struct IContentTypeProvider : IInspectable {
  // The caller owns the returned HSTRING and frees it with WindowsDeleteString.
  virtual HRESULT STDMETHODCALLTYPE get_ContentType(HSTRING* value) = 0;
};

// Requires IRandomAccessStream, IContentTypeProvider and IInputStream; adds nothing itself.
struct IRandomAccessStreamWithContentType : IInspectable {};

struct IRandomAccessStreamReference : IInspectable {
  // The stream it yields adds no methods of its own, so reading it means QueryInterface for
  // IRandomAccessStream, IInputStream or IContentTypeProvider.
  virtual HRESULT STDMETHODCALLTYPE
  OpenReadAsync(IAsyncOperation<IRandomAccessStreamWithContentType*>** operation) = 0;
};

// Counting IUnknown and IInspectable as slots 0 to 5, get_UnconsumedBufferLength is slot 6,
// ReadBytes is slot 14, the placeholders fill 15 to 28, and LoadAsync is slot 29.
struct IDataReader : IInspectable {
  // After a LoadAsync completes, this is how many loaded bytes ReadBytes may still take.
  virtual HRESULT STDMETHODCALLTYPE get_UnconsumedBufferLength(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_UnicodeEncoding(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UnicodeEncoding(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ByteOrder(int* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ByteOrder(int value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_InputStreamOptions(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_InputStreamOptions(UINT32 value) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadByte(BYTE* value) = 0;
  // Copies length bytes into value, which must hold at least that many; length must not exceed the
  // unconsumed buffer length.
  virtual HRESULT STDMETHODCALLTYPE ReadBytes(UINT32 length, BYTE* value) = 0;
  // ReadBuffer, ReadBoolean, ReadGuid, ReadInt16, ReadInt32, ReadInt64, ReadUInt16,
  // ReadUInt32, ReadUInt64, ReadSingle, ReadDouble, ReadString, ReadDateTime, ReadTimeSpan.
  virtual HRESULT STDMETHODCALLTYPE slot15() = 0;
  // The placeholders carry no parameters because only their count matters: fourteen, one for each
  // method named above.
  virtual HRESULT STDMETHODCALLTYPE slot16() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot17() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot18() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot19() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot20() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot21() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot22() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot23() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot24() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot25() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot26() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot27() = 0;
  virtual HRESULT STDMETHODCALLTYPE slot28() = 0;
  // The DataReaderLoadOperation is an IAsyncOperation<UInt32>.
  virtual HRESULT STDMETHODCALLTYPE LoadAsync(UINT32 count,
                                              IAsyncOperation<UINT32>** operation) = 0;
  // DetachBuffer, DetachStream follow; never called.
};

struct IDataReaderFactory : IInspectable {
  // Builds a reader over an input stream, so a random-access stream has to be queried for
  // IInputStream before it is passed here.
  virtual HRESULT STDMETHODCALLTYPE CreateDataReader(IInputStream* stream,
                                                     IDataReader** reader) = 0;
};

// --- Windows.Media.Control ---

struct ISession;
// Declared ahead because the event handler aliases below name ISession and IManager before their
// definitions.
struct IManager;
// The event argument interfaces declare no methods; they exist so each handler alias is a distinct
// type with its own IID.
struct ICurrentSessionChangedEventArgs : IInspectable {};
struct IMediaPropertiesChangedEventArgs : IInspectable {};
struct IPlaybackInfoChangedEventArgs : IInspectable {};
struct ITimelinePropertiesChangedEventArgs : IInspectable {};

using CurrentSessionChangedHandler = ITypedEventHandler<IManager, ICurrentSessionChangedEventArgs>;
using MediaPropertiesChangedHandler =
    ITypedEventHandler<ISession, IMediaPropertiesChangedEventArgs>;
using PlaybackInfoChangedHandler = ITypedEventHandler<ISession, IPlaybackInfoChangedEventArgs>;
using TimelinePropertiesChangedHandler =
    ITypedEventHandler<ISession, ITimelinePropertiesChangedEventArgs>;

// GlobalSystemMediaTransportControlsSessionPlaybackStatus
inline constexpr int playback_status_playing = 4;

// The eleven flags follow metadata order; the four that come after them are not declared.
struct IPlaybackControls : IInspectable {
  // boolean is the one-byte Windows Runtime boolean, not C++ bool.
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPauseEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStopEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRecordEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFastForwardEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRewindEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNextEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPreviousEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChannelUpEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChannelDownEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayPauseToggleEnabled(boolean* value) = 0;
  // IsShuffleEnabled, IsRepeatEnabled, IsPlaybackRateEnabled, IsPlaybackPositionEnabled.
};

struct IPlaybackInfo : IInspectable {
  // Returns a referenced object that the caller must Release.
  virtual HRESULT STDMETHODCALLTYPE get_Controls(IPlaybackControls** value) = 0;
  // The status arrives as an int; compare it with playback_status_playing.
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(int* value) = 0;
  // PlaybackType, AutoRepeatMode, PlaybackRate, IsShuffleActive.
};

// TimeSpan and DateTime travel as their one 64-bit field (100 ns units).
struct ITimelineProperties : IInspectable {
  // All six are counts of 100 ns ticks, so a 30 s value reads as 300000000.
  virtual HRESULT STDMETHODCALLTYPE get_StartTime(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_EndTime(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MinSeekTime(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MaxSeekTime(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Position(INT64* value) = 0;
  // A DateTime in FILETIME ticks, the moment at which Position was taken.
  virtual HRESULT STDMETHODCALLTYPE get_LastUpdatedTime(INT64* value) = 0;
};

struct IMediaProperties : IInspectable {
  // A null HSTRING stands for the empty string in the Windows Runtime; any non-null result is
  // owned by the caller and freed with WindowsDeleteString.
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Subtitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(INT32* value) = 0;
  // Typed as IUnknown since the vector type is not declared here; only the slot's position
  // matters.
  virtual HRESULT STDMETHODCALLTYPE get_Genres(IUnknown** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTrackCount(INT32* value) = 0;
  // Also typed as IUnknown, holding the slot before get_Thumbnail.
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackType(IUnknown** value) = 0;
  // May come back null when the source gives no art, so the result must be checked before
  // OpenReadAsync.
  virtual HRESULT STDMETHODCALLTYPE get_Thumbnail(IRandomAccessStreamReference** value) = 0;
};

using BoolOperation = IAsyncOperation<boolean>;

struct ISession : IInspectable {
  // The application user model id of the app that owns the session, as a caller-owned HSTRING.
  virtual HRESULT STDMETHODCALLTYPE get_SourceAppUserModelId(HSTRING* value) = 0;
  // Properties arrive through an async operation, unlike the timeline and playback info below,
  // which return at once.
  virtual HRESULT STDMETHODCALLTYPE
  TryGetMediaPropertiesAsync(IAsyncOperation<IMediaProperties*>** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimelineProperties(ITimelineProperties** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPlaybackInfo(IPlaybackInfo** value) = 0;
  // Each Try command yields a BoolOperation whose result says whether the source app accepted the
  // command.
  virtual HRESULT STDMETHODCALLTYPE TryPlayAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryPauseAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryStopAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRecordAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryFastForwardAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryRewindAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipNextAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TrySkipPreviousAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeChannelUpAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeChannelDownAsync(BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryTogglePlayPauseAsync(BoolOperation** operation) = 0;
  // The mode travels as the enum's int value.
  virtual HRESULT STDMETHODCALLTYPE TryChangeAutoRepeatModeAsync(int mode,
                                                                 BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangePlaybackRateAsync(double rate,
                                                               BoolOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE TryChangeShuffleActiveAsync(boolean active,
                                                                BoolOperation** operation) = 0;
  // The position is in 100 ns ticks, like the timeline values.
  virtual HRESULT STDMETHODCALLTYPE TryChangePlaybackPositionAsync(INT64 position,
                                                                   BoolOperation** operation) = 0;
  // Each add_ returns a token that the matching remove_ needs, and the session holds the handler
  // until it is removed.
  virtual HRESULT STDMETHODCALLTYPE
  add_TimelinePropertiesChanged(TimelinePropertiesChangedHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_TimelinePropertiesChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PlaybackInfoChanged(PlaybackInfoChangedHandler* handler,
                                                            EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PlaybackInfoChanged(EventToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_MediaPropertiesChanged(MediaPropertiesChangedHandler* handler, EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MediaPropertiesChanged(EventToken token) = 0;
};

struct IManager : IInspectable {
  // Can give a null session when no app is playing through the system controls, so the result must
  // be checked.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSession(ISession** session) = 0;
  // Typed as IUnknown since the read-only list type is not declared here.
  virtual HRESULT STDMETHODCALLTYPE GetSessions(IUnknown** sessions) = 0;
  // The handler fires when the system's choice of current session changes; keep the token for
  // remove_CurrentSessionChanged.
  virtual HRESULT STDMETHODCALLTYPE add_CurrentSessionChanged(CurrentSessionChangedHandler* handler,
                                                              EventToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_CurrentSessionChanged(EventToken token) = 0;
  // add_SessionsChanged, remove_SessionsChanged follow; never called.
};

struct IManagerStatics : IInspectable {
  // The manager arrives only through this async request; it comes from the class's activation
  // factory.
  virtual HRESULT STDMETHODCALLTYPE RequestAsync(IAsyncOperation<IManager*>** operation) = 0;
};

using ManagerOperation = IAsyncOperation<IManager*>;
using ManagerCompleted = IAsyncOperationCompletedHandler<IManager*>;
using PropertiesOperation = IAsyncOperation<IMediaProperties*>;
using PropertiesCompleted = IAsyncOperationCompletedHandler<IMediaProperties*>;
using StreamOperation = IAsyncOperation<IRandomAccessStreamWithContentType*>;
using StreamCompleted = IAsyncOperationCompletedHandler<IRandomAccessStreamWithContentType*>;
using LoadOperation = IAsyncOperation<UINT32>;
using LoadCompleted = IAsyncOperationCompletedHandler<UINT32>;
using BoolCompleted = IAsyncOperationCompletedHandler<boolean>;

}  // namespace orvane::win::winrt

// Runs at global scope after the namespace closes, so the macro qualifies the type. The aliases
// name template instances, so each instance, such as BoolOperation, gets its own IID.
#define ORVANE_WINRT_IID(type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  __CRT_UUID_DECL(orvane::win::winrt::type, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

// Windows.Storage.Streams
ORVANE_WINRT_IID(IInputStream, 0x905a0fe2, 0xbc53, 0x11df, 0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86,
                 0xda)
ORVANE_WINRT_IID(IRandomAccessStream, 0x905a0fe1, 0xbc53, 0x11df, 0x8c, 0x49, 0x00, 0x1e, 0x4f,
                 0xc6, 0x86, 0xda)
ORVANE_WINRT_IID(IContentTypeProvider, 0x97d098a5, 0x3b99, 0x4de9, 0x88, 0xa5, 0xe1, 0x1d, 0x2f,
                 0x50, 0xc7, 0x95)
ORVANE_WINRT_IID(IRandomAccessStreamWithContentType, 0xcc254827, 0x4b3d, 0x438f, 0x92, 0x32, 0x10,
                 0xc7, 0x6b, 0xc7, 0xe0, 0x38)
ORVANE_WINRT_IID(IRandomAccessStreamReference, 0x33ee3134, 0x1dd6, 0x4e3a, 0x80, 0x67, 0xd1, 0xc1,
                 0x62, 0xe8, 0x64, 0x2b)
ORVANE_WINRT_IID(IDataReader, 0xe2b50029, 0xb4c1, 0x4314, 0xa4, 0xb8, 0xfb, 0x81, 0x3a, 0x2f, 0x27,
                 0x5e)
ORVANE_WINRT_IID(IDataReaderFactory, 0xd7527847, 0x57da, 0x4e15, 0x91, 0x4c, 0x06, 0x80, 0x66, 0x99,
                 0xa0, 0x98)
// Windows.Media.Control
ORVANE_WINRT_IID(IManagerStatics, 0x2050c4ee, 0x11a0, 0x57de, 0xae, 0xd7, 0xc9, 0x7c, 0x70, 0x33,
                 0x82, 0x45)
ORVANE_WINRT_IID(IManager, 0xcace8eac, 0xe86e, 0x504a, 0xab, 0x31, 0x5f, 0xf8, 0xff, 0x1b, 0xce,
                 0x49)
ORVANE_WINRT_IID(ISession, 0x7148c835, 0x9b14, 0x5ae2, 0xab, 0x85, 0xdc, 0x9b, 0x1c, 0x14, 0xe1,
                 0xa8)
ORVANE_WINRT_IID(IMediaProperties, 0x68856cf6, 0xadb4, 0x54b2, 0xac, 0x16, 0x05, 0x83, 0x79, 0x07,
                 0xac, 0xb6)
ORVANE_WINRT_IID(IPlaybackInfo, 0x94b4b6cf, 0xe8ba, 0x51ad, 0x87, 0xa7, 0xc1, 0x0a, 0xde, 0x10,
                 0x61, 0x27)
ORVANE_WINRT_IID(IPlaybackControls, 0x6501a3e6, 0xbc7a, 0x503a, 0xbb, 0x1b, 0x68, 0xf1, 0x58, 0xf3,
                 0xfb, 0x03)
ORVANE_WINRT_IID(ITimelineProperties, 0xede34136, 0x6f25, 0x588d, 0x8e, 0xcf, 0xea, 0x5b, 0x67,
                 0x35, 0xaa, 0xa5)
// Parameterised instances, from their signatures.
ORVANE_WINRT_IID(ManagerOperation, 0x3eec115e, 0x7346, 0x5c27, 0x8c, 0x5f, 0xda, 0x78, 0x51, 0x4a,
                 0x27, 0x7b)
ORVANE_WINRT_IID(ManagerCompleted, 0x10f0074e, 0x923d, 0x5510, 0x8f, 0x4a, 0xdd, 0xe3, 0x77, 0x54,
                 0xca, 0x0e)
ORVANE_WINRT_IID(PropertiesOperation, 0xb185e6f3, 0xe0d8, 0x51cb, 0x91, 0x3f, 0xc9, 0x8d, 0x48,
                 0xc9, 0x3c, 0x46)
ORVANE_WINRT_IID(PropertiesCompleted, 0x84593a3d, 0x951a, 0x55b6, 0x83, 0x53, 0x52, 0x05, 0xe5,
                 0x77, 0x79, 0x7b)
ORVANE_WINRT_IID(StreamOperation, 0xc4a57c5e, 0x32b0, 0x55b3, 0xad, 0x13, 0xce, 0x1c, 0x23, 0x04,
                 0x1e, 0xd6)
ORVANE_WINRT_IID(StreamCompleted, 0x3dddecf4, 0x1d39, 0x58e8, 0x83, 0xb1, 0xdb, 0xed, 0x54, 0x1c,
                 0x7f, 0x35)
ORVANE_WINRT_IID(LoadOperation, 0xef60385f, 0xbe78, 0x584b, 0xaa, 0xef, 0x78, 0x29, 0xad, 0xa2,
                 0xb0, 0xde)
ORVANE_WINRT_IID(LoadCompleted, 0x9343b6e7, 0xe3d2, 0x5e4a, 0xab, 0x2d, 0x2b, 0xce, 0x49, 0x19,
                 0xa6, 0xa4)
ORVANE_WINRT_IID(BoolOperation, 0xcdb5efb3, 0x5788, 0x509d, 0x9b, 0xe1, 0x71, 0xcc, 0xb8, 0xa3,
                 0x36, 0x2a)
ORVANE_WINRT_IID(BoolCompleted, 0xc1d3d1a2, 0xae17, 0x5a5f, 0xb5, 0xa2, 0xbd, 0xcc, 0x88, 0x44,
                 0x88, 0x9a)
ORVANE_WINRT_IID(CurrentSessionChangedHandler, 0x228bd0ed, 0x1fa2, 0x5e9b, 0xa6, 0xec, 0x42, 0x56,
                 0x61, 0x73, 0x10, 0x3b)
ORVANE_WINRT_IID(MediaPropertiesChangedHandler, 0x0f2ce2b7, 0xafa7, 0x5ed0, 0x8c, 0xb6, 0x8c, 0x40,
                 0xcf, 0x9b, 0x3a, 0x5f)
ORVANE_WINRT_IID(PlaybackInfoChangedHandler, 0x2bdf1426, 0xd41f, 0x5896, 0x89, 0x7f, 0xef, 0xc0,
                 0xb0, 0xfa, 0x73, 0x92)
ORVANE_WINRT_IID(TimelinePropertiesChangedHandler, 0xe8bf62af, 0xfac1, 0x5fff, 0x90, 0x53, 0x0b,
                 0xf1, 0x91, 0xae, 0x77, 0x7e)

#undef ORVANE_WINRT_IID

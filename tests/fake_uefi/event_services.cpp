// Timer events, the wait on them, Stall, and the two consoles.
#include "tests/fake_uefi/fake_firmware.h"
#include "tests/fake_uefi/services.h"

namespace {

// The stub creates plain timers: a notification function or context is a fault here.
EFI_STATUS create_event(UINT32 type, EFI_TPL, EFI_EVENT_NOTIFY notify, void* context,
                        EFI_EVENT* event) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::CreateEvent, &status)) return status;
  if (notify != nullptr || context != nullptr || event == nullptr) return EFI_INVALID_PARAMETER;
  fw.created_type = type;
  *event = fw.new_event();
  return EFI_SUCCESS;
}

EFI_STATUS set_timer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 trigger) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::SetTimer, &status)) return status;
  if (fw.open_events.count(event) == 0) return EFI_INVALID_PARAMETER;
  fw.timer_type = type;
  fw.timer_trigger = trigger;
  return EFI_SUCCESS;
}

EFI_STATUS wait_for_event(UINTN count, EFI_EVENT* events, UINTN* index) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::WaitForEvent, &status)) return status;
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  fw.waited_on.assign(events, events + count);
  for (EFI_EVENT event : fw.waited_on) {
    if (event != fw.key_event && fw.open_events.count(event) == 0) return EFI_INVALID_PARAMETER;
  }
  *index = fw.signalled_index;
  return EFI_SUCCESS;
}

EFI_STATUS close_event(EFI_EVENT event) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::CloseEvent, &status)) return status;
  return fw.open_events.erase(event) != 0 ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

EFI_STATUS stall(UINTN microseconds) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::Stall, &status)) return status;
  fw.stalls.push_back(microseconds);
  return EFI_SUCCESS;
}

EFI_STATUS read_key_stroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL* input, EFI_INPUT_KEY* key) {
  fake_firmware& fw = firmware_now();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::ReadKeyStroke, &status)) return status;
  if (input != &fw.console_in || key == nullptr) return EFI_INVALID_PARAMETER;
  *key = fw.pending_key;
  return EFI_SUCCESS;
}

// The trace notes each string's length, so a refused string still shows what was sent.
EFI_STATUS output_string(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* console, const CHAR16* string) {
  fake_firmware& fw = firmware_now();
  const std::u16string text = string != nullptr ? std::u16string(string) : std::u16string();
  EFI_STATUS status = EFI_SUCCESS;
  if (fw.enter(service::OutputString, &status, std::to_string(text.size()))) return status;
  if (console != &fw.console_out || string == nullptr) return EFI_INVALID_PARAMETER;
  fw.console_chunks.push_back(text);
  return EFI_SUCCESS;
}

}  // namespace

EFI_EVENT fake_firmware::new_event() {
  event_objects_.push_back(std::make_unique<char>());
  open_events.insert(event_objects_.back().get());
  return event_objects_.back().get();
}

void install_event_services(fake_firmware& fw) {
  fw.boot_services.CreateEvent = create_event;
  fw.boot_services.SetTimer = set_timer;
  fw.boot_services.WaitForEvent = wait_for_event;
  fw.boot_services.CloseEvent = close_event;
  fw.boot_services.Stall = stall;
  fw.console_in.ReadKeyStroke = read_key_stroke;
  fw.console_in.WaitForKey = fw.key_event;
  fw.table->ConIn = &fw.console_in;
}

void install_console(fake_firmware& fw) {
  fw.console_out.OutputString = output_string;
  fw.table->ConOut = &fw.console_out;
}

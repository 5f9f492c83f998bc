# The program's own readers of outside input: the web services' replies as the web-API client and
# the pages read them, downloads, invite links and the messages of a later start, the settings file,
# the meeting library's event details and meeting-code replies.
#
# The readers are plain Qt (QtCore, QtNetwork, QtDBus for the secret store the settings open): the
# sources that hold them are compiled here into one static library, without the widget set, so
# that the fuzz build (no program) builds them too and a target pulls in only the objects it calls.
find_package(Qt5 5.15 COMPONENTS Core Network DBus)
if(NOT Qt5_FOUND)
  message(STATUS "Fuzz targets of the program: Qt 5 not found, left out")
  return()
endif()

set(_app ${PROJECT_SOURCE_DIR}/app)
add_library(kelo_app_readers STATIC
  ${_app}/doors/web/nc_http_manager.cpp
  ${_app}/doors/web/nc_http_requests.cpp
  ${_app}/doors/web/nc_http_task.cpp
  ${_app}/doors/web/nc_tls_trust.cpp
  ${_app}/doors/web/nc_web_endpoints.cpp
  ${_app}/doors/web/nc_download_manager.cpp
  ${_app}/doors/web/nc_upload_manager.cpp
  ${_app}/shell/config/nc_config.cpp
  ${_app}/shell/config/secret_service_store.cpp
  ${_app}/shell/config/site_url.cpp
  ${_app}/shell/widgets/constants.cpp
  ${_app}/shell/tools/nc_tools.cpp
  ${_app}/shell/tools/detached_start.cpp
  ${_app}/home/login/nc_sign_in_reply.cpp
  ${_app}/home/login/nc_clock_timer.cpp
  ${_app}/home/login/kelo_qrcode_login_view_model.cpp
  ${_app}/home/code/nc_meeting_code_rules.cpp
  ${_app}/home/pages/alias_list.cpp
  ${_app}/doors/adapter/meeting_event_json.cpp
  ${_app}/doors/adapter/meeting_user.cpp
  ${_app}/dialogs/nc_updater_tool.cpp
  ${_app}/program/startup/startup_args.cpp
  ${_app}/shell/recovery/crashed_deal.cpp
  ${_app}/shell/recovery/recording_lock.cpp
  ${_app}/shell/recovery/recovery_merger.cpp)
set_target_properties(kelo_app_readers PROPERTIES AUTOMOC ON)
target_include_directories(kelo_app_readers PUBLIC ${_app})
target_link_libraries(kelo_app_readers PUBLIC Qt5::Core Qt5::Network Qt5::DBus norvicore journal secretstore
                      sightkit_records reelmaker)

# The QR sign-in page's payload is checked against the QR writer (QtGui, no window).
kelo_fuzz_target(app_web_reply_fuzz LINKS kelo_app_readers qrcode)
kelo_fuzz_target(app_invite_fuzz LINKS kelo_app_readers)
kelo_fuzz_target(app_settings_fuzz LINKS kelo_app_readers)
kelo_fuzz_target(app_download_fuzz LINKS kelo_app_readers)
kelo_fuzz_target(app_meeting_event_fuzz LINKS kelo_app_readers)

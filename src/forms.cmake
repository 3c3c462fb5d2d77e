# The windows and dialogs of every subsystem, with the Qt helpers they share,
# build into one Qt library; the core libraries stay free of Qt.
add_library(forms STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/host/MessageBoxes.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/MessageBoxes.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/FormSupport.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/FormSupport.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/WaitCursor.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/WaitCursor.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/QuitSignals.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/QuitSignals.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/MainForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/MainForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/RecentRequestsModel.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/RecentRequestsModel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/AboutForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/AboutForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/RunInterfaceHost.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/RunInterfaceHost.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host/HostProgram.h
  ${CMAKE_CURRENT_SOURCE_DIR}/host/HostProgram.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/CheckPasswordForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/CheckPasswordForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/ChangePasswordForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/ChangePasswordForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/OptionForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/settings/OptionForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/doorlock/DoorlockTestForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/doorlock/DoorlockTestForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/member/MemberTestForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/member/MemberTestForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/device/AdapterOptionForm.h
  ${CMAKE_CURRENT_SOURCE_DIR}/device/AdapterOptionForm.cpp
  ${CMAKE_SOURCE_DIR}/resources/forms.qrc)
set_target_properties(forms PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(forms PUBLIC Qt6::Widgets host device police doorlock member settings common)

# Redraws the program's images into resources/images (not part of "all").
add_executable(draw-images EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/resources/tools/DrawImages.cpp)
target_link_libraries(draw-images PRIVATE project_options Qt6::Gui)

# What keeps a first build short on a small machine: a faster linker, precompiled Qt,
# standard-library and GoogleTest headers for every target, and ccache settings that
# let those precompiled headers be cached too.

option(QUILLBOX_PCH "Precompile the Qt, standard-library and GoogleTest headers of every larger target" OFF)

# mold links the ~40 executables (the test programs among them) several times faster than
# the default linker; it is optional.
include(CheckLinkerFlag)
find_program(QUILLBOX_MOLD mold)
if(QUILLBOX_MOLD AND NOT QUILLBOX_FUZZ)
    check_linker_flag(CXX "-fuse-ld=mold" QUILLBOX_LINKER_MOLD)
    if(QUILLBOX_LINKER_MOLD)
        target_link_options(quillbox_config INTERFACE -fuse-ld=mold)
    endif()
endif()

# ccache caches compiles that use a precompiled header only with these sloppiness
# settings (the header is passed with -include, which ccache needs).
if(CCACHE_PROGRAM AND QUILLBOX_PCH AND CMAKE_CXX_COMPILER_LAUNCHER STREQUAL CCACHE_PROGRAM)
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
        "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
        ${CCACHE_PROGRAM})
endif()

set(QUILLBOX_PCH_BASE
    <algorithm> <atomic> <functional> <memory> <mutex> <optional> <vector>
    <QByteArray> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer> <QString>
    <QStringList> <QUuid>)
set(QUILLBOX_PCH_WIDGETS
    <QApplication> <QDialog> <QHBoxLayout> <QLabel> <QLineEdit> <QMessageBox> <QPushButton>
    <QVBoxLayout> <QWidget>)
set(QUILLBOX_PCH_TESTS <gtest/gtest.h> <QTemporaryDir>)

# Whether `target` links `wanted` (a name or a regular expression), directly or through
# one of this project's libraries.
function(quillbox_links_to target wanted result)
    set(found FALSE)
    set(queue ${target})
    set(seen "")
    while(queue)
        list(POP_FRONT queue current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(imported ${current} IMPORTED)
        if(imported)
            continue()
        endif()
        get_target_property(type ${current} TYPE)
        set(libraries "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${current} LINK_LIBRARIES)
            if(direct)
                list(APPEND libraries ${direct})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND libraries ${interface})
        endif()
        foreach(library ${libraries})
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
            if(library MATCHES "${wanted}")
                set(found TRUE)
                break()
            endif()
            list(APPEND queue ${library})
        endforeach()
        if(found)
            break()
        endif()
    endwhile()
    set(${result} ${found} PARENT_SCOPE)
endfunction()

function(quillbox_collect_targets directory result)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(children DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(child ${children})
        quillbox_collect_targets(${child} child_targets)
        list(APPEND targets ${child_targets})
    endforeach()
    set(${result} ${targets} PARENT_SCOPE)
endfunction()

# Gives every C++ library and program of the project the precompiled headers that match
# what it links: Qt Core everywhere, Qt Widgets and GoogleTest where they are used.
function(quillbox_precompile_all)
    if(NOT QUILLBOX_PCH OR QUILLBOX_FUZZ)
        return()
    endif()
    quillbox_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target ${targets})
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        # A header compiled for one or two sources costs about what it saves.
        get_target_property(sources ${target} SOURCES)
        set(cxx_sources 0)
        foreach(source ${sources})
            if(source MATCHES "\\.(cpp|cc|cxx)$")
                math(EXPR cxx_sources "${cxx_sources} + 1")
            endif()
        endforeach()
        if(cxx_sources LESS 3)
            continue()
        endif()
        quillbox_links_to(${target} "^Qt6?::Core$" uses_qt)
        if(NOT uses_qt)
            continue()
        endif()
        set(headers ${QUILLBOX_PCH_BASE})
        quillbox_links_to(${target} "^Qt6?::Widgets$" uses_widgets)
        if(uses_widgets)
            list(APPEND headers ${QUILLBOX_PCH_WIDGETS})
        endif()
        quillbox_links_to(${target} "^(GTest::gtest|GTest::gtest_main|GTest::GTest|GTest::Main)$" uses_gtest)
        if(uses_gtest)
            list(APPEND headers ${QUILLBOX_PCH_TESTS})
        endif()
        target_precompile_headers(${target} PRIVATE ${headers})
    endforeach()
endfunction()

'''A fake udisks2 for the eject tests: one USB drive with one FAT volume,
/dev/sdx1, mounted or not.

Parameters: "mounted" (bool, default true): the volume is mounted on
/media/user/QL; "refuse" (bool, default false): Unmount and PowerOff fail
as udisks fails them when polkit does not allow the user; "refuse_power_off"
(bool, default false): PowerOff alone fails so.
'''

import dbus
import dbusmock.mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2/Manager'
MAIN_IFACE = 'org.freedesktop.UDisks2.Manager'
SYSTEM_BUS = True

DRIVE = '/org/freedesktop/UDisks2/drives/QUORVEL_GPS_0001'
DISK = '/org/freedesktop/UDisks2/block_devices/sdx'
VOLUME = '/org/freedesktop/UDisks2/block_devices/sdx1'

REFUSAL = ('raise dbus.exceptions.DBusException("Not authorized to perform operation", '
           'name="org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain")')


def load(mock, parameters):
    refuse = parameters.get('refuse', False)
    mock.AddProperties(MAIN_IFACE, {'Version': '2.9.4'})
    mock.AddObject(DRIVE, 'org.freedesktop.UDisks2.Drive',
                   {'CanPowerOff': True, 'Removable': True},
                   [('PowerOff', 'a{sv}', '',
                     REFUSAL if refuse or parameters.get('refuse_power_off', False) else '')])
    for path, device in ((DISK, b'/dev/sdx\0'), (VOLUME, b'/dev/sdx1\0')):
        mock.AddObject(path, 'org.freedesktop.UDisks2.Block',
                       {'Device': dbus.ByteArray(device), 'Drive': dbus.ObjectPath(DRIVE)}, [])
    mounts = [dbus.ByteArray(b'/media/user/QL\0')] if parameters.get('mounted', True) else []
    volume = dbusmock.mockobject.objects[VOLUME]
    volume.AddProperties('org.freedesktop.UDisks2.Filesystem',
                         {'MountPoints': dbus.Array(mounts, signature='ay')})
    volume.AddMethod('org.freedesktop.UDisks2.Filesystem', 'Unmount', 'a{sv}', '',
                     REFUSAL if refuse else
                     'self.Set("org.freedesktop.UDisks2.Filesystem", "MountPoints", '
                     'dbus.Array([], signature="ay"))')

    # udisks answers through GDBus, which calls a property of an interface
    # the object lacks (a whole disk's file system) InvalidArgs.
    for path in (DRIVE, DISK, VOLUME):
        answer_like_gdbus(dbusmock.mockobject.objects[path])


def answer_like_gdbus(obj):
    def get_all(interface_name, *_, **__):
        if interface_name in obj.props:
            return obj.props[interface_name]
        raise dbus.exceptions.DBusException('No such interface “%s”' % interface_name,
                                            name='org.freedesktop.DBus.Error.InvalidArgs')
    obj.GetAll = get_all

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The source texts are Spanish; this file gives the Spanish plural forms of the texts
     that carry a count, which the translation system picks by the count, and the words of
     Qt's own file dialogs that Qt's Spanish catalogue lacks. -->
<TS version="2.1" language="es" sourcelanguage="es">
<context>
    <name>Pellmora</name>
    <message numerus="yes">
        <source>Tampoco se borraron otros %n elementos.</source>
        <translation>
            <numerusform>Tampoco se borró otro elemento.</numerusform>
            <numerusform>Tampoco se borraron otros %n elementos.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n servidores</source>
        <translation>
            <numerusform>%n servidor</numerusform>
            <numerusform>%n servidores</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>La usan %n servidores (%@). Se quedarán sin llave.</source>
        <translation>
            <numerusform>La usa %n servidor (%@). Se quedará sin llave.</numerusform>
            <numerusform>La usan %n servidores (%@). Se quedarán sin llave.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Importadas %n llaves de ~/.ssh</source>
        <translation>
            <numerusform>Importada %n llave de ~/.ssh</numerusform>
            <numerusform>Importadas %n llaves de ~/.ssh</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Importados %n servidores de ~/.ssh/config</source>
        <translation>
            <numerusform>Importado %n servidor de ~/.ssh/config</numerusform>
            <numerusform>Importados %n servidores de ~/.ssh/config</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n llaves</source>
        <translation>
            <numerusform>%n llave</numerusform>
            <numerusform>%n llaves</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n elementos de esta carpeta no se muestran: sus nombres no son UTF-8.</source>
        <translation>
            <numerusform>%n elemento de esta carpeta no se muestra: su nombre no es UTF-8.</numerusform>
            <numerusform>%n elementos de esta carpeta no se muestran: sus nombres no son UTF-8.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Bajados %n archivos · %@</source>
        <translation>
            <numerusform>Bajado %n archivo · %@</numerusform>
            <numerusform>Bajados %n archivos · %@</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Subidos %n archivos · %@</source>
        <translation>
            <numerusform>Subido %n archivo · %@</numerusform>
            <numerusform>Subidos %n archivos · %@</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Copiados %n archivos · %@</source>
        <translation>
            <numerusform>Copiado %n archivo · %@</numerusform>
            <numerusform>Copiados %n archivos · %@</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Sus %n servidores no se borran: quedan sin grupo.</source>
        <translation>
            <numerusform>Su servidor no se borra: queda sin grupo.</numerusform>
            <numerusform>Sus %n servidores no se borran: quedan sin grupo.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n elementos</source>
        <translation>
            <numerusform>%n elemento</numerusform>
            <numerusform>%n elementos</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>¿Reemplazar %n elementos que ya existen?</source>
        <translation>
            <numerusform>¿Reemplazar %n elemento que ya existe?</numerusform>
            <numerusform>¿Reemplazar %n elementos que ya existen?</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>y %n más</source>
        <translation>
            <numerusform>y %n más</numerusform>
            <numerusform>y %n más</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Sigue en marcha: %@. Al cerrar se terminan.</source>
        <translation>
            <numerusform>Sigue en marcha: %@. Al cerrar se termina.</numerusform>
            <numerusform>Sigue en marcha: %@. Al cerrar se terminan.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>Sigue en marcha: %@. Al salir se terminan.</source>
        <translation>
            <numerusform>Sigue en marcha: %@. Al salir se termina.</numerusform>
            <numerusform>Sigue en marcha: %@. Al salir se terminan.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n conexiones abiertas</source>
        <translation>
            <numerusform>%n conexión abierta</numerusform>
            <numerusform>%n conexiones abiertas</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Drive</source>
        <translation>Unidad</translation>
    </message>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>Carpeta</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <comment>All other platforms</comment>
        <translation>Enlace</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Archivo</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Desconocido</translation>
    </message>
</context>
</TS>

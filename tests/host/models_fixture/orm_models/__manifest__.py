{
    'name': 'ORM test models',
    'version': '16.0.1.0.0',
    'depends': ['base'],
    'data': [],
    'installable': True,
    'license': 'LGPL-3',
}
